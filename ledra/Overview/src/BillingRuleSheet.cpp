/*
 * Edits the billing rule of one customer in a window-modal dialog: export format, payment terms,
 * rounding of time entries, billing address and the e-invoice identifiers. The constructor builds
 * the widgets and shows a default rule; the first show loads the stored rule through the model,
 * and if that read fails the sheet shows the model's error and disables saving. Menu and stepper
 * choices are kept in member fields as they change, while texts stay in the line edits until
 * editedRule assembles a record from them on top of the loaded rule. hasUnsavedChanges compares
 * that record with the state shown at load and with the stored rule. Saving writes through the
 * model and closes only on success; the close and cancel buttons reject without storing anything.
 */
#include "Overview/BillingRuleSheet.h"

#include "Core/Parties.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Platform/Text.h"
#include "ScreenParts.h"
#include "Widgets/BrandButton.h"
#include "Widgets/CardFrame.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/Painters.h"
#include "Widgets/RangeStepper.h"
#include "Widgets/SymbolViews.h"
#include "Widgets/Theme.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace ledra::app {

using parts::label;

namespace {

// The input field look: a bezel-less line edit on a rounded surface with a strong
// hairline; keyboard focus shows the focus ring.
class InputFrame : public QWidget {
public:
    // Wraps a line edit in a painted card: the frame becomes the edit's parent, strips the edit's
    // own bezel and colours, and repaints whenever the edit gains or loses focus so that the focus
    // ring follows.
    InputFrame(QLineEdit* edit, QWidget* parent) : QWidget(parent), edit_(edit) {
        auto* row = new QHBoxLayout(this);
        // The outer 2 px on every side are the room paintEvent leaves for the focus ring (its box
        // is the rect inset by 2); the 10 and 7 px are the padding inside the card.
        row->setContentsMargins(2 + 10, 2 + 7, 2 + 10, 2 + 7);
        edit->setParent(this);
        edit->setFrame(false);
        edit->setFont(textFont(13));
        QPalette palette = edit->palette();
        // A transparent base lets the card drawn in paintEvent show through the frameless edit.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, Color::brandInk());
        palette.setColor(QPalette::PlaceholderText, Color::brandFaint());
        edit->setPalette(palette);
        edit->setTextMargins(0, 0, 0, 0);
        row->addWidget(edit);
        // The frame watches the edit's focus events, because the ring it paints depends on the
        // edit's focus and not on its own.
        edit->installEventFilter(this);
        // Focus given to the frame, for example by tabbing or by a label's buddy, goes on to the
        // edit.
        setFocusProxy(edit);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a repaint is triggered; the base class filter passes the event on, so the edit
        // still handles its focus change.
        if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        paintCard(painter, box, 8, QBrush(Color::brandSurface()), Color::brandLineStrong());
        // The ring is drawn over the card with the same 8 px radius and box, inside the 2 px
        // margin the layout leaves free.
        if (edit_->hasFocus()) paintFocusRing(painter, box, 8);
    }

private:
    QLineEdit* edit_;
};

// Creates the edit and its frame, adds the frame to the given layout and returns the edit. The
// placeholder doubles as the accessible name; callers whose placeholder is only an example set a
// proper name afterwards. fixedWidth is the width of the drawn card: for the postal code, 86 gives
// a 90 px frame with 2 px of ring margin on each side.
QLineEdit* inputField(const QString& placeholder, QWidget* parent, QLayout* into, int fixedWidth = 0) {
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    auto* frame = new InputFrame(edit, parent);
    if (fixedWidth > 0) frame->setFixedWidth(fixedWidth + 4);
    into->addWidget(frame);
    return edit;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    QFont font = textFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    // Section titles are shown upper case, so "Abrechnung" appears as "ABRECHNUNG", with 0.6 px of
    // extra letter spacing.
    return label(text.toUpper(), font, Color::brandFaint(), parent);
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    return label(text, textFont(12.5, QFont::DemiBold), Color::brandInkSecondary(), parent);
}

QLabel* hint(const QString& text, QWidget* parent) {
    // The final true is passed the same way for every multi-line text in this file, so hints can
    // run over several lines.
    return label(text, textFont(10.5), Color::brandFaint(), parent, true);
}

QComboBox* menu(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setFont(textFont(13));
    // The menu grows to its longest item, which includes items added later by selectValue for
    // stored values it does not offer.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    // A 1 px line; the constructor adds its height to the wanted dialog height.
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Color::brandLine());
    line->setPalette(palette);
    return line;
}

QWidget* sunkenBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, Color::brandSunken());
    bar->setPalette(palette);
    return bar;
}

// An empty field is stored as absent rather than as an empty string; whitespace is not removed
// here, so callers trim first where they want that.
std::optional<std::string> textOrNone(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

} // namespace

// Rounding increments in minutes: 0 follows the customer's rounding in Vamo and 1 leaves the
// minutes as they are (see roundingLabel).
const std::vector<int64_t>& BillingRuleSheet::roundingOptions() {
    static const std::vector<int64_t> options = {0, 1, 5, 10, 15, 30, 60};
    return options;
}

const std::vector<std::pair<QString, QString>>& BillingRuleSheet::formatOptions() {
    // Pairs of stored value and shown text; the value becomes the menu item's data and is what
    // exportFormat_ holds.
    static const std::vector<std::pair<QString, QString>> options = {
        {QStringLiteral("pdf"), QStringLiteral("Nur PDF")},
        {QStringLiteral("zugferd"), QStringLiteral("ZUGFeRD-PDF")},
        {QStringLiteral("zugferd+xrechnung"), QStringLiteral("ZUGFeRD + XRechnung")},
        {QStringLiteral("xrechnung"), QStringLiteral("XRechnung (XML)")},
    };
    return options;
}

const std::vector<std::pair<QString, QString>>& BillingRuleSheet::modeLabels() {
    // Stored rounding mode to its German text; used both by the mode menu and to translate the
    // mode reported by Vamo for the chip.
    static const std::vector<std::pair<QString, QString>> labels = {
        {QStringLiteral("up"), QStringLiteral("aufrunden")},
        {QStringLiteral("down"), QStringLiteral("abrunden")},
        {QStringLiteral("nearest"), QStringLiteral("kaufmännisch")},
    };
    return labels;
}

// For example 0 gives "Wie Vamo", 1 gives "Keine Rundung" and 15 gives "Auf 15 min"; a stored
// increment outside the list, such as 20, gets the label "Auf 20 min" the same way.
QString BillingRuleSheet::roundingLabel(int64_t increment) {
    if (increment == 0) return QStringLiteral("Wie Vamo");
    if (increment == 1) return QStringLiteral("Keine Rundung");
    return QStringLiteral("Auf %1 min").arg(increment);
}

QString BillingRuleSheet::trimmed(const QString& text) {
    // Trims by a round trip through std::string with the platform helper, so the result follows
    // that helper's idea of whitespace.
    return QString::fromStdString(trimmingWhitespace(text.toStdString()));
}

// rule_ starts as the default rule with an empty URN; load replaces it with the stored one on the
// first show.
BillingRuleSheet::BillingRuleSheet(AppModel& model, QString orgURN, QString orgName, QColor orgColor, QWidget* parent)
    : QDialog(parent), model_(model), orgURN_(std::move(orgURN)), orgName_(std::move(orgName)),
      orgColor_(std::move(orgColor)), rule_(BillingRuleRecord::defaultRule("")) {
    setObjectName(QStringLiteral("BillingRuleSheet"));
    setWindowTitle(orgName_);
    // Window-modal: the parent window takes no input while the sheet is open.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(540);
    setMinimumHeight(540);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    setPalette(background);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    QWidget* header = sunkenBar(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(22, 15, 22, 15);
    headerRow->setSpacing(10);
    headerRow->addWidget(new ColorDotView(10, orgColor_, header));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(orgName_, textFont(16, QFont::DemiBold), Color::brandInk(), header, true));
    titles->addWidget(label(QStringLiteral("Abrechnungsregeln — gelten für Entwürfe, Export und den eingefrorenen "
                                           "Snapshot."),
                            textFont(11.5), Color::brandMuted(), header, true));
    headerRow->addLayout(titles, 1);
    closeButton_ = new PlainButton(QString(),
                                   {.symbol = QStringLiteral("xmark"),
                                    .symbolSize = 12,
                                    .color = Color::brandMuted(),
                                    .insets = QMarginsF(6, 6, 6, 6)},
                                   header);
    closeButton_->setAccessibleName(QStringLiteral("Schließen"));
    closeButton_->setToolTip(QStringLiteral("Schließt ohne zu speichern."));
    connect(closeButton_, &QAbstractButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(closeButton_);
    column->addWidget(header);
    column->addWidget(divider(this));

    // Errors of reading and writing.
    auto* bannerRow = new QWidget(this);
    auto* bannerLayout = new QVBoxLayout(bannerRow);
    bannerLayout->setContentsMargins(22, 12, 22, 0);
    banner_ = new ErrorBanner(bannerRow);
    bannerLayout->addWidget(banner_);
    // The banner row stays hidden until load or save reports an error; dismissing the banner hides
    // the whole row again, margins included.
    bannerRow->setVisible(false);
    connect(banner_, &ErrorBanner::dismissed, bannerRow, &QWidget::hide);
    column->addWidget(bannerRow);

    // Content.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(22 - 2, 18, 22 - 2, 18); // the fields keep 2 px for their focus ring
    sections->setSpacing(0);

    // "Abrechnung".
    auto* billing = new QVBoxLayout;
    billing->setSpacing(12);
    billing->addWidget(sectionTitle(QStringLiteral("Abrechnung"), content));
    auto* pair = new QHBoxLayout;
    pair->setSpacing(14);
    auto* formatColumn = new QVBoxLayout;
    formatColumn->setSpacing(5);
    formatColumn->addWidget(fieldLabel(QStringLiteral("Exportformat"), content));
    formatMenu_ = menu(content);
    formatMenu_->setAccessibleName(QStringLiteral("Exportformat"));
    for (const auto& [value, text] : formatOptions())
        formatMenu_->addItem(text, value);
    // activated fires only when the user picks an item, not on setCurrentIndex, so selecting a
    // value in showChoices never writes back into exportFormat_.
    connect(formatMenu_, &QComboBox::activated, this,
            [this](int index) { exportFormat_ = formatMenu_->itemData(index).toString(); });
    formatColumn->addWidget(formatMenu_, 0, Qt::AlignLeft);
    pair->addLayout(formatColumn, 1);
    auto* termsColumn = new QVBoxLayout;
    termsColumn->setSpacing(5);
    termsColumn->addWidget(fieldLabel(QStringLiteral("Zahlungsziel"), content));
    // The stepper offers 0 to 90 days; each change is copied into paymentTermsDays_, which
    // editedRule reads.
    paymentTerms_ = new RangeStepper(0, 90, content);
    paymentTerms_->setSingleStep(1);
    paymentTerms_->setSuffix(QStringLiteral(" Tage"));
    paymentTerms_->setFont(monoFont(13));
    paymentTerms_->setAccessibleName(QStringLiteral("Zahlungsziel"));
    // Shows the member's initial value until showChoices and load replace it.
    paymentTerms_->setValue(static_cast<int>(paymentTermsDays_));
    connect(paymentTerms_, &QSpinBox::valueChanged, this, [this](int value) { paymentTermsDays_ = value; });
    termsColumn->addWidget(paymentTerms_, 0, Qt::AlignLeft);
    pair->addLayout(termsColumn, 1);
    billing->addLayout(pair);

    auto* rounding = new QVBoxLayout;
    rounding->setSpacing(5);
    rounding->addWidget(fieldLabel(QStringLiteral("Rundung der Zeiteinträge"), content));
    auto* roundingRow = new QHBoxLayout;
    roundingRow->setSpacing(10);
    roundingMenu_ = menu(content);
    roundingMenu_->setAccessibleName(QStringLiteral("Rundung der Zeiteinträge"));
    for (int64_t option : roundingOptions())
        roundingMenu_->addItem(roundingLabel(option), QVariant::fromValue<qlonglong>(option));
    // Changing the increment also updates the mode menu's visibility and the Vamo chip at once
    // through updateRounding.
    connect(roundingMenu_, &QComboBox::activated, this, [this](int index) {
        roundingIncrement_ = roundingMenu_->itemData(index).toLongLong();
        updateRounding();
    });
    roundingRow->addWidget(roundingMenu_);
    modeMenu_ = menu(content);
    modeMenu_->setAccessibleName(QStringLiteral("Rundungsart"));
    for (const auto& [value, text] : modeLabels())
        modeMenu_->addItem(text, value);
    connect(modeMenu_, &QComboBox::activated, this,
            [this](int index) { roundingMode_ = modeMenu_->itemData(index).toString(); });
    roundingRow->addWidget(modeMenu_);
    // The large corner radius makes the chip a pill; it is shown only while the increment is 0,
    // that is, while the rule follows Vamo.
    sourceChip_ = new CardFrame({.cornerRadius = 100, .fill = QBrush(Color::brandAmberTint())}, false, content);
    auto* chipRow = new QHBoxLayout(sourceChip_);
    chipRow->setContentsMargins(9, 3, 9, 3);
    chipRow->setSpacing(5);
    chipRow->addWidget(new SymbolPlate(
        {.symbol = QString::fromLatin1(vamoSymbol), .symbolSize = 11, .tint = Color::brandAmber(), .frame = {11, 11}},
        sourceChip_));
    sourceChipLabel_ = label(QString(), textFont(11), Color::brandAmber(), sourceChip_);
    chipRow->addWidget(sourceChipLabel_);
    roundingRow->addWidget(sourceChip_);
    roundingRow->addStretch(1);
    rounding->addLayout(roundingRow);
    rounding->addWidget(hint(QStringLiteral("Wirkt nur auf ledra-Positionen; Vamo bleibt unverändert."), content));
    billing->addLayout(rounding);
    sections->addLayout(billing);

    // "Rechnungsadresse".
    sections->addSpacing(20);
    auto* address = new QVBoxLayout;
    address->setSpacing(10);
    address->addWidget(sectionTitle(QStringLiteral("Rechnungsadresse"), content));
    // The customer's name is the placeholder because an empty field means that name is used on the
    // invoice, as the hint below says.
    billingName_ = inputField(orgName_, content, address);
    billingName_->setAccessibleName(QStringLiteral("Empfängername"));
    billingNameHint_ = hint(QStringLiteral("Formeller Empfängername auf der Rechnung (z. B. „… GmbH“). Leer = ")
                                + orgName_ + QStringLiteral(". Die restliche App zeigt weiter den Vamo-Namen."),
                            content);
    address->addWidget(billingNameHint_);
    street_ = inputField(QStringLiteral("Straße und Hausnummer"), content, address);
    auto* place = new QHBoxLayout;
    place->setSpacing(10 - 4);
    postalCode_ = inputField(QStringLiteral("PLZ"), content, place, 86);
    city_ = inputField(QStringLiteral("Ort"), content, place);
    // "DE" is both placeholder and initial text; showRule sets it again whenever no address is
    // stored.
    country_ = inputField(QStringLiteral("DE"), content, place, 60);
    country_->setAccessibleName(QStringLiteral("Land"));
    country_->setText(QStringLiteral("DE"));
    address->addLayout(place);
    address->addWidget(hint(QStringLiteral("Leer = Adresse aus Vamo übernehmen."), content));
    sections->addLayout(address);

    // "Steuern & E-Rechnung".
    sections->addSpacing(20);
    auto* tax = new QVBoxLayout;
    tax->setSpacing(12);
    tax->addWidget(sectionTitle(QStringLiteral("Steuern & E-Rechnung"), content));
    auto* ids = new QHBoxLayout;
    ids->setSpacing(14 - 4);
    auto* vatColumn = new QVBoxLayout;
    vatColumn->setSpacing(5);
    vatColumn->addWidget(fieldLabel(QStringLiteral("USt-IdNr. (BT-48)"), content));
    vatId_ = inputField(QStringLiteral("DE123456789"), content, vatColumn);
    vatId_->setAccessibleName(QStringLiteral("USt-IdNr. (BT-48)"));
    vatColumn->addWidget(hint(QStringLiteral("USt-IdNr. des Kunden für die E-Rechnung."), content));
    ids->addLayout(vatColumn, 1);
    auto* refColumn = new QVBoxLayout;
    refColumn->setSpacing(5);
    refColumn->addWidget(fieldLabel(QStringLiteral("Leitweg-ID (BT-10)"), content));
    buyerRef_ = inputField(QStringLiteral("04011000-1234512345-06"), content, refColumn);
    buyerRef_->setAccessibleName(QStringLiteral("Leitweg-ID (BT-10)"));
    refColumn->addWidget(hint(QStringLiteral("Pflicht für XRechnung."), content));
    ids->addLayout(refColumn, 1);
    tax->addLayout(ids);
    auto* mail = new QVBoxLayout;
    mail->setSpacing(5);
    mail->addWidget(fieldLabel(QStringLiteral("Rechnungs-E-Mail (BT-49)"), content));
    buyerEmail_ = inputField(QStringLiteral("rechnung@kunde.de"), content, mail);
    buyerEmail_->setAccessibleName(QStringLiteral("Rechnungs-E-Mail (BT-49)"));
    mail->addWidget(hint(QStringLiteral("Pflicht für XRechnung."), content));
    tax->addLayout(mail);
    sections->addLayout(tax);
    sections->addStretch(1);
    column->addWidget(scroll, 1);

    // Footer.
    column->addWidget(divider(this));
    QWidget* footer = sunkenBar(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(22, 12, 22, 12);
    footerRow->setSpacing(10);
    footerRow->addStretch(1);
    cancelButton_ = new PlainButton(
        QStringLiteral("Abbrechen"),
        {.font = textFont(12.5), .color = Color::brandMuted(), .insets = QMarginsF(10, 6, 10, 6)}, footer);
    connect(cancelButton_, &QAbstractButton::clicked, this, &QDialog::reject);
    footerRow->addWidget(cancelButton_);
    saveButton_ = new ledra::BrandButton(QStringLiteral("Speichern"), footer);
    connect(saveButton_, &QAbstractButton::clicked, this, &BillingRuleSheet::save);
    footerRow->addWidget(saveButton_);
    column->addWidget(footer);

    // Selects the menus for the default rule before anything is loaded, so every menu shows a
    // choice from the start.
    showChoices();
    // As tall as the content wants, within reason; the rest scrolls.
    const int wanted = header->sizeHint().height() + content->sizeHint().height() + footer->sizeHint().height() + 2;
    resize(540, std::clamp(wanted, 540, 780));
}

void BillingRuleSheet::showEvent(QShowEvent* event) {
    // Loading waits for the first show; loaded_ keeps a later show from loading again and
    // discarding the edits.
    if (!loaded_) load();
    QDialog::showEvent(event);
}

void BillingRuleSheet::load() {
    loaded_ = true;
    // A failed read is told apart from a stored rule by the empty optional; the reason is then
    // taken from the model's last error.
    const std::optional<BillingRuleRecord> stored = model_.loadBillingRule(orgURN_);
    if (!stored) {
        // Never offer to overwrite a rule that could not be read with defaults.
        loadFailed_ = true;
        banner_->setMessage(model_.lastError().value_or(QString()));
        banner_->parentWidget()->setVisible(true);
        saveButton_->setEnabled(false);
        saveButton_->setToolTip(QStringLiteral("Die gespeicherten Regeln konnten nicht gelesen werden; Speichern "
                                               "würde sie mit Standardwerten überschreiben."));
        return;
    }
    rule_ = *stored;
    showRule();
    // Recorded after showRule, so it holds the rule as the fields render it, which can differ from
    // rule_, for example in spacing or address layout; hasUnsavedChanges needs exactly that.
    shownAtLoad_ = editedRule();
}

// Copies rule_ into the line edits and the member fields, then lets showChoices set the menus and
// stepper from those members.
void BillingRuleSheet::showRule() {
    buyerRef_->setText(QString::fromStdString(rule_.buyerReference.value_or("")));
    buyerEmail_->setText(QString::fromStdString(rule_.buyerEmail.value_or("")));
    exportFormat_ = QString::fromStdString(rule_.exportFormat);
    paymentTermsDays_ = rule_.paymentTermsDays;
    roundingIncrement_ = rule_.roundingIncrementMinutes;
    roundingMode_ = QString::fromStdString(rule_.roundingMode);
    vatId_->setText(QString::fromStdString(rule_.vatId.value_or("")));
    billingName_->setText(QString::fromStdString(rule_.billingName.value_or("")));
    if (rule_.billingAddressJSON) {
        try {
            const PostalAddress decoded = decodePostalAddress(*rule_.billingAddressJSON);
            QStringList lines;
            for (const std::string& line : decoded.lines)
                lines << QString::fromStdString(line);
            // All address lines share the one street field, so {"Hauptstr. 1", "Hinterhaus"} shows
            // as "Hauptstr. 1, Hinterhaus" and editedRule saves that text back as a single line.
            street_->setText(lines.join(QStringLiteral(", ")));
            postalCode_->setText(QString::fromStdString(decoded.postalCode));
            city_->setText(QString::fromStdString(decoded.city));
            country_->setText(QString::fromStdString(decoded.countryCode));
        } catch (const std::exception&) {
            // An unreadable address leaves the fields as they are.
        }
    } else {
        // Without a stored address the fields are emptied, so text from an earlier showRule does
        // not remain.
        street_->clear();
        postalCode_->clear();
        city_->clear();
        country_->setText(QStringLiteral("DE"));
    }

    showChoices();
}

bool BillingRuleSheet::hasUnsavedChanges() const {
    // Before loading, or after a failed load, nothing the sheet shows can be saved, so there is
    // nothing to lose.
    if (!loaded_ || loadFailed_) return false;
    BillingRuleRecord edited = editedRule();
    // Fields untouched since loading count as unchanged even where their rendering differs from
    // the stored record.
    if (edited == shownAtLoad_) return false;
    edited.orgURN = rule_.orgURN; // the store keeps one key per customer, whatever its spelling
    // Edits that end up equal to the stored rule also count as unchanged.
    return !(edited == rule_);
}

void BillingRuleSheet::discardUnsavedChanges() {
    // Shows rule_ again, replacing every edit; before loading or after a failed load it does
    // nothing.
    if (!loaded_ || loadFailed_) return;
    showRule();
}

namespace {

// Selects the item of the value; a value the menu does not offer gets an item of its
// own at the end, so that a stored value shows as stored.
void selectValue(QComboBox& menu, const QVariant& value, const QString& label) {
    int index = menu.findData(value);
    if (index < 0) {
        // A stored format such as an unknown value is added with its value as its text; a second
        // call with that value finds the added item, so no duplicates build up.
        menu.addItem(label, value);
        index = menu.count() - 1;
    }
    menu.setCurrentIndex(index);
}

} // namespace

// Sets the menus and the stepper from the member fields; updateRounding comes last because it
// reads the increment just selected.
void BillingRuleSheet::showChoices() {
    selectValue(*formatMenu_, exportFormat_, exportFormat_);
    // A stored number beyond the stepper's range shows and stays until the stepper is used.
    const int64_t terms = paymentTermsDays_;
    // Clamps only to int's range so the conversion cannot wrap; for example 2^40 stored days are
    // shown as INT_MAX.
    paymentTerms_->showValue(
        static_cast<int>(std::clamp<int64_t>(terms, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    // Restores the stored number after showValue, so whatever the stepper reports through its
    // valueChanged handler while showing it does not replace the stored value.
    paymentTermsDays_ = terms;
    selectValue(*roundingMenu_, QVariant::fromValue<qlonglong>(roundingIncrement_), roundingLabel(roundingIncrement_));
    selectValue(*modeMenu_, roundingMode_, roundingMode_);
    updateRounding();
}

void BillingRuleSheet::updateRounding() {
    // The mode matters only for real increments: 0 follows Vamo and 1 does not round. The hidden
    // mode is still kept and saved.
    modeMenu_->setVisible(roundingIncrement_ >= 2);
    const std::optional<QString> source = roundingIncrement_ == 0 ? sourceRoundingText() : std::nullopt;
    sourceChipLabel_->setText(source ? QStringLiteral("Vamo rundet aktuell: ") + *source : QString());
    sourceChip_->setVisible(source.has_value());
}

std::optional<QString> BillingRuleSheet::sourceRoundingText() const {
    // The model is asked with the last piece of the URN; the answer pairs minutes with a mode. For
    // example {15, "up"} gives "15 min, aufrunden", an unknown mode is shown as it is, and under 2
    // minutes gives "keine Rundung".
    const auto rounding = model_.sourceRounding(parts::lastPiece(orgURN_));
    if (!rounding) return std::nullopt;
    if (rounding->first < 2) return QStringLiteral("keine Rundung");
    QString mode = rounding->second;
    for (const auto& [value, text] : modeLabels())
        if (value == rounding->second) mode = text;
    return QStringLiteral("%1 min, ").arg(rounding->first) + mode;
}

QString BillingRuleSheet::sourceChipText() const { return sourceChipLabel_->text(); }

QString BillingRuleSheet::billingNameHint() const { return billingNameHint_->text(); }

BillingRuleRecord BillingRuleSheet::editedRule() const {
    // Starts from the loaded rule so that fields this sheet does not show are carried over
    // unchanged; the URN is always the sheet's own.
    BillingRuleRecord record = rule_;
    record.orgURN = orgURN_.toStdString();
    record.buyerReference = textOrNone(buyerRef_->text());
    record.buyerEmail = textOrNone(buyerEmail_->text());
    record.exportFormat = exportFormat_.toStdString();
    record.paymentTermsDays = paymentTermsDays_;
    record.roundingIncrementMinutes = roundingIncrement_;
    record.roundingMode = roundingMode_.toStdString();
    // The tax ID and the billing name are trimmed before the empty check, so a field holding only
    // spaces stores as absent; the buyer reference and e-mail are kept as typed.
    record.vatId = textOrNone(trimmed(vatId_->text()));
    record.billingName = textOrNone(trimmed(billingName_->text()));

    const QString street = trimmed(street_->text());
    const QString postalCode = trimmed(postalCode_->text());
    const QString city = trimmed(city_->text());
    std::vector<std::string> lines;
    // A postal code or city without a street still makes an address: "10115" alone gives one with
    // no lines.
    if (!street.isEmpty()) {
        lines.push_back(street.toStdString());
    } else if (postalCode.isEmpty() && city.isEmpty()) {
        record.billingAddressJSON = std::nullopt; // a country code alone makes no address
        return record;
    }
    try {
        // The country code is trimmed and upper-cased, so " de" is stored as "DE"; an address that
        // fails to encode is stored as absent.
        record.billingAddressJSON =
            encodeJson(PostalAddress{.lines = std::move(lines),
                                     .postalCode = postalCode.toStdString(),
                                     .city = city.toStdString(),
                                     .countryCode = trimmed(country_->text()).toUpper().toStdString()});
    } catch (const std::exception&) {
        record.billingAddressJSON = std::nullopt;
    }
    return record;
}

bool BillingRuleSheet::save() {
    // The save button is already disabled after a failed load, but save can also be called
    // directly, and it must not overwrite the unread rule.
    if (loadFailed_) return false;
    if (!model_.saveBillingRule(editedRule())) {
        // Stays open with the edits and the reason; nothing was stored.
        banner_->setMessage(model_.lastError().value_or(QString()));
        banner_->parentWidget()->setVisible(true);
        return false;
    }
    // Closes with acceptance only after the model stored the rule; the caller can tell a saved
    // sheet from a cancelled one by the dialog's result.
    accept();
    return true;
}

} // namespace ledra::app
