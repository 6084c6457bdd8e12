/*
 * Shows one invoice line as a row of columns (position, title and description, hours, rate, tax,
 * net, and for drafts a remove button) and lets a draft's line be edited in place. Each number
 * column holds both a read-only label and a borderless edit field, and updateMode shows one set or
 * the other according to isEditing_. beginEdit fills the fields from line_. commitEdit parses them
 * back, keeps the old value for any number it refuses, hands the result to actions_.onSave and
 * then adopts it as line_. The free helpers format and parse the German decimal texts the fields
 * use.
 */
#include "Invoices/LineRow.h"

#include "Invoices/ElidedText.h"
#include "Invoices/InvoicesTexts.h"
#include "Invoicing/TotalsCalculator.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Formatters.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace ledra {
namespace {

// Dynamic property set on an hours or rate field while its text is refused; setMarked writes it
// and isMarked reads it.
constexpr const char* markedProperty = "ledraRefused";

// "-12,5": sign, whole part and hundredths (0...99) with trailing zeros left out.
QString germanHundredths(bool negative, uint64_t whole, uint64_t hundredths) {
    QString text;
    // The minus is left out when both parts are zero, so a negative zero prints as "0".
    if (negative && (whole != 0 || hundredths != 0)) text += QLatin1Char('-');
    text += QString::number(whole);
    if (hundredths != 0) {
        // Pads to two digits before a single trailing zero is dropped: 50 hundredths become ",5",
        // while 5 hundredths stay ",05".
        QString digits = QStringLiteral("%1").arg(hundredths, 2, 10, QLatin1Char('0'));
        if (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
        text += QLatin1Char(',') + digits;
    }
    return text;
}

uint64_t magnitude(int64_t value) {
    // Negating in unsigned arithmetic lets the most negative int64_t give 2^63 instead of
    // overflowing as a signed negation would.
    return value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

void styleLabel(QWidget* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel paints its text with the WindowText role, so this sets the text colour without a
    // style sheet.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The monospaced face: every digit has the same width.
QFont monoDigits(qreal pixelSize) { return monoFont(pixelSize); }

// A column of fixed width (or stretching when width is 0) holding the given widgets.
QWidget* column(QWidget* parent, int width, Qt::Alignment alignment, std::initializer_list<QWidget*> widgets) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* widget : widgets) {
        // Labels and line edits get stretch 1 so they fill the column, and a label's own alignment
        // places its text; any other widget keeps its size and is aligned by the layout.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setAlignment(alignment | Qt::AlignVCenter);
            layout->addWidget(label, 1);
        } else if (qobject_cast<QLineEdit*>(widget)) {
            layout->addWidget(widget, 1);
        } else {
            layout->addWidget(widget, 0, alignment);
        }
    }
    if (width > 0) holder->setFixedWidth(width);
    return holder;
}

QLineEdit* borderlessField(QWidget* parent, const QString& placeholder, const QString& accessibleName,
                           const QFont& font, const QColor& color, Qt::Alignment alignment) {
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setFont(font);
    field->setAlignment(alignment | Qt::AlignVCenter);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, color);
    // A transparent Base lets the frameless field blend into the row; the placeholder gets the
    // faint brand colour.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, app::Color::brandFaint());
    field->setPalette(palette);
    return field;
}

// The remove button: a click removes at once; Space or Return asks first, so a key
// meant for the row just edited never removes a line unseen.
class RemoveButton : public QToolButton {
public:
    RemoveButton(std::function<void()> askFirst, QWidget* parent)
        : QToolButton(parent), askFirst_(std::move(askFirst)) {}

protected:
    // The keys that would press the button; they bypass QToolButton's own key handling, so the
    // keyboard never emits clicked.
    static bool activates(const QKeyEvent* event) {
        return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
               || event->key() == Qt::Key_Select;
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Any other key goes to QToolButton unchanged.
        if (!activates(event)) return QToolButton::keyPressEvent(event);
        event->accept();
        // Auto-repeat is ignored, so holding the key asks only once.
        if (!event->isAutoRepeat() && askFirst_) askFirst_();
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (!activates(event)) return QToolButton::keyReleaseEvent(event);
        // The release of the same keys is swallowed too, so QToolButton sees neither half of the
        // press.
        event->accept();
    }

private:
    std::function<void()> askFirst_;
};

} // namespace

// Derives the symbol from how formatMoney writes zero: it is the text after the last no-break
// space (U+00A0). If there is none, or it is the last character, the currency code itself is
// returned.
QString currencySign(std::string_view currency) {
    const QString zero = QString::fromStdString(app::formatMoney(0, currency));
    const qsizetype space = zero.lastIndexOf(QChar(0x00A0));
    if (space < 0 || space + 1 >= zero.size()) return QString::fromUtf8(currency.data(), qsizetype(currency.size()));
    return zero.mid(space + 1);
}

// Example: -1250 cents gives magnitude 1250, whole 12 and hundredths 50. The result is "-12,5", a
// space and the currency sign, and 1205 cents gives "12,05".
QString formatRate(int64_t cents, std::string_view currency) {
    const uint64_t value = magnitude(cents);
    return germanHundredths(cents < 0, value / 100, value % 100) + QLatin1Char(' ') + currencySign(currency);
}

QString formatHoursInput(int64_t minutes) {
    // beginEdit puts this text into the hours field, and commitEdit reads it back through
    // parseGermanDecimal with factor 60.
    return QString::fromStdString(InvoiceContextBuilder::quantityText(minutes, QuantityUnit::hours));
}

QString formatPrintedHours(int64_t minutes) { return formatHoursInput(minutes) + QStringLiteral(" h"); }

// Returns the decimal times factor, rounded, or nullopt for text outside the grammar or the
// int64_t range. commitEdit passes 60 to turn hours into minutes and 100 to turn a price into
// cents; for example, "1,5" with 60 gives 90.
std::optional<int64_t> parseGermanDecimal(QStringView text, int64_t factor) {
    // Grammar: [+-] digits [ "," digits ], at least one digit, nothing else.
    std::string number;
    qsizetype i = 0;
    // The plus is accepted but not copied, since std::from_chars does not take a leading '+'.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') number += '-';
        ++i;
    }
    bool comma = false;
    int digits = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            number += static_cast<char>(c.unicode());
            ++digits;
        } else if (c == u',' && !comma) {
            comma = true;
            number += '.';
        } else {
            return std::nullopt;
        }
    }
    // digits counts digits only, so "", "+", "-" and "," are refused here; past this line number
    // holds a digit and back() is valid.
    if (digits == 0) return std::nullopt;
    // A trailing comma is allowed: "12," reads as "12".
    if (number.back() == '.') number.pop_back();

    const char* begin = number.data();
    // A missing whole part gets a zero, so "-,5" becomes "-0.5" and ",5" becomes "0.5".
    if (number.size() > 1 && begin[0] == '-' && begin[1] == '.') {
        number.insert(1, "0");
        begin = number.data();
    } else if (begin[0] == '.') {
        number.insert(0, "0");
        begin = number.data();
    }
    double value = 0;
    const auto [end, error] = std::from_chars(begin, begin + number.size(), value);
    // A read that stops before the end of the text counts as refused.
    if (error != std::errc() || end != begin + number.size()) return std::nullopt;

    // Example: "0,125" with factor 100 gives 12.5, which rounds to 13, and "-0,125" gives -13.
    const double scaled = std::round(value * static_cast<double>(factor)); // halves away from zero
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself is accepted; 2^63 and above are refused, because they would not fit.
    if (!std::isfinite(scaled) || scaled < -limit || scaled >= limit) return std::nullopt;
    return static_cast<int64_t>(scaled);
}

// Maps the line's tax treatment code to the short text of the tax column; no treatment or an
// unknown code shows a dash.
QString taxLabel(const std::optional<std::string>& taxTreatment) {
    const std::string text = taxTreatment.value_or("");
    if (text == "standard19") return QStringLiteral("19 %");
    if (text == "reduced7") return QStringLiteral("7 %");
    if (text == "zero") return QStringLiteral("0 %");
    if (text == "reverseCharge13b") return QStringLiteral("RC");
    if (text == "kleinunternehmer") return QStringLiteral("§ 19");
    return QStringLiteral("–");
}

// Collects the IDs of the time entries the line came from: entries of the JSON text array that
// start with the fixed prefix, with the prefix cut off. Other entries are skipped, and a field
// that does not read as a text array gives an empty list.
QStringList timeEntryIDs(const InvoiceLineRecord& line) {
    static constexpr std::string_view prefix = "sarvo:vamo/timeentry/";
    QStringList ids;
    const auto texts = jsonTextArray(line.sourceTimeEntryURNsJSON);
    if (!texts) return ids;
    for (const std::string& text : *texts) {
        if (text.starts_with(prefix)) ids << QString::fromStdString(text.substr(prefix.size()));
    }
    return ids;
}

std::optional<QUrl> vamoTimeEntryLink(const QString& id) {
    // The ID is percent-encoded into the query, so characters such as '&' or spaces cannot change
    // the link's structure; a URL that strict parsing finds invalid gives nullopt.
    const QUrl url(QStringLiteral("vamo://timeentry?id=") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
                   QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

LineRow::LineRow(InvoiceLineRecord line, bool isDraft, LineRowActions actions, QWidget* parent)
    : QWidget(parent), line_(std::move(line)), isDraft_(isDraft), actions_(std::move(actions)),
      opener_(systemUrlOpener()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(26, 10, 26, 10);
    outer->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row);

    positionLabel_ = new QLabel(this);
    styleLabel(positionLabel_, monoDigits(12), app::Color::brandMuted());
    row->addWidget(column(this, 36, Qt::AlignLeft, {positionLabel_}));

    textsColumn_ = new QWidget(this);
    auto* texts = new QVBoxLayout(textsColumn_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    titleLabel_ = new ElidedText(1, textsColumn_);
    descLabel_ = new ElidedText(2, textsColumn_);
    titleEdit_ = borderlessField(textsColumn_, QStringLiteral("Titel (z. B. Projekt)"), QStringLiteral("Titel"),
                                 textFont(13, QFont::DemiBold), app::Color::brandInk(), Qt::AlignLeft);
    descEdit_ = borderlessField(textsColumn_, QStringLiteral("Beschreibung"), QStringLiteral("Beschreibung"),
                                textFont(13), app::Color::brandInkSecondary(), Qt::AlignLeft);
    for (QWidget* widget : {static_cast<QWidget*>(titleLabel_), static_cast<QWidget*>(descLabel_),
                            static_cast<QWidget*>(titleEdit_), static_cast<QWidget*>(descEdit_)})
        texts->addWidget(widget);
    row->addWidget(textsColumn_, 1);

    quantityLabel_ = new QLabel(this);
    styleLabel(quantityLabel_, monoDigits(13), app::Color::brandInkSecondary());
    // Each number column holds its label and its edit field side by side; updateMode keeps one of
    // the two visible.
    hoursEdit_ = borderlessField(this, QStringLiteral("Std."), QStringLiteral("Stunden"), monoDigits(13),
                                 app::Color::brandInkSecondary(), Qt::AlignRight);
    row->addWidget(column(this, 80, Qt::AlignRight, {quantityLabel_, hoursEdit_}));

    rateLabel_ = new QLabel(this);
    styleLabel(rateLabel_, monoDigits(13), app::Color::brandInkSecondary());
    rateEdit_ = borderlessField(this, QStringLiteral("€/h"), QStringLiteral("Stundensatz"), monoDigits(13),
                                app::Color::brandInkSecondary(), Qt::AlignRight);
    row->addWidget(column(this, 80, Qt::AlignRight, {rateLabel_, rateEdit_}));

    taxLabel_ = new QLabel(this);
    styleLabel(taxLabel_, textFont(11.5), app::Color::brandMuted());
    row->addWidget(column(this, 70, Qt::AlignRight, {taxLabel_}));

    netLabel_ = new QLabel(this);
    styleLabel(netLabel_, monoDigits(13), app::Color::brandInk());
    // The OK button shares the net column and takes its place while editing.
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setFlat(true);
    okButton_->setFont(textFont(11.5, QFont::DemiBold));
    okButton_->setCursor(Qt::PointingHandCursor);
    okButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                 .arg(app::Color::brandGreen().name()));
    connect(okButton_, &QPushButton::clicked, this, &LineRow::commitEdit);
    row->addWidget(column(this, 100, Qt::AlignRight, {netLabel_, okButton_}));

    // Only a draft's row has the remove column, as only a draft's heading row has it.
    if (isDraft_) {
        // Keys on the button go through confirmRemoval, while a mouse click goes through the
        // clicked connection below to onDelete without asking.
        removeButton_ = new RemoveButton([this] { confirmRemoval(); }, this);
        removeButton_->setAutoRaise(true);
        removeButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        QColor tint = app::Color::brandRed();
        tint.setAlphaF(0.7f);
        removeButton_->setIcon(symbolIcon(QStringLiteral("minus.circle"), tint));
        removeButton_->setIconSize(QSize(13, 13));
        removeButton_->setCursor(Qt::PointingHandCursor);
        // A line whose origin is "auto" is hidden rather than deleted, and the tip says so;
        // updateDisplay refreshes the tip when setLine changes the line.
        const QString tip =
            line_.origin == "auto" ? QStringLiteral("Zeile ausblenden (Tombstone)") : QStringLiteral("Zeile löschen");
        removeButton_->setToolTip(tip);
        removeButton_->setAccessibleName(tip);
        connect(removeButton_, &QToolButton::clicked, this, [this] {
            if (actions_.onDelete) actions_.onDelete();
        });
        row->addWidget(column(this, 36, Qt::AlignCenter, {removeButton_}));
        installFocusRing(removeButton_, 6, this);
    }

    // What a refused hours or price text should look like, under the texts column.
    refusedMessage_ = new QLabel(this);
    refusedMessage_->setObjectName(QStringLiteral("refusedMessage"));
    styleLabel(refusedMessage_, textFont(11.5), app::Color::brandRed());
    refusedMessage_->setWordWrap(true);
    refusedMessage_->setContentsMargins(36, 0, 0, 0);
    refusedMessage_->hide();
    outer->addWidget(refusedMessage_);

    // Only a draft row takes Tab focus, so the keyboard can reach it and open its editor with
    // Space or F2.
    setFocusPolicy(isDraft_ ? Qt::TabFocus : Qt::NoFocus);
    setAccessibleName(QStringLiteral("Position %1").arg(line_.position.value_or(0)));
    for (QLineEdit* field : {titleEdit_, descEdit_, hoursEdit_, rateEdit_}) {
        connect(field, &QLineEdit::returnPressed, this, &LineRow::commitEdit);
        installFocusRing(field, 4, this);
    }
    installFocusRing(okButton_, 6, this);
    for (QLineEdit* field : {hoursEdit_, rateEdit_})
        connect(field, &QLineEdit::textEdited, this, [this, field] { setMarked(field, false); });

    updateDisplay();
    updateMode();
}

LineRow::~LineRow() = default;

void LineRow::setLine(InvoiceLineRecord line) {
    line_ = std::move(line);
    updateDisplay();
}

void LineRow::setCurrencyCode(std::string currencyCode) {
    currencyCode_ = std::move(currencyCode);
    updateDisplay();
}

void LineRow::setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

QString LineRow::taxLabel() const { return ledra::taxLabel(line_.taxTreatment); }

QStringList LineRow::timeEntryIDs() const { return ledra::timeEntryIDs(line_); }

// Does nothing if the ID gives no valid link or no opener is set.
void LineRow::openTimeEntry(const QString& id) {
    const auto url = vamoTimeEntryLink(id);
    if (url && opener_) opener_(*url);
}

std::unique_ptr<QMenu> LineRow::makeContextMenu(QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    for (const QString& id : timeEntryIDs()) {
        QAction* action = menu->addAction(QStringLiteral("Eintrag in Vamo öffnen (%1)").arg(id));
        // The connection has this row as its context, so it ends when the row is destroyed.
        connect(action, &QAction::triggered, this, [this, id] { openTimeEntry(id); });
    }
    return menu;
}

void LineRow::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = makeContextMenu(this);
    // With no linked entries no menu opens; the unique_ptr deletes the empty one.
    if (menu->isEmpty()) return;
    // popup returns at once, so the menu must outlive this handler; Qt deletes it when it closes.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(event->globalPos());
}

void LineRow::mousePressEvent(QMouseEvent* event) {
    // A click on the texts or number columns opens the editor; not on the position column.
    if (event->button() == Qt::LeftButton && !isEditing()) {
        const QPoint pos = event->position().toPoint();
        // Both labels sit in holders made by column(), whose parent is this row, so
        // parentWidget()->geometry() gives each column's bounds in row coordinates. A press counts
        // if it lies right of the position column and up to the net column's right edge, so the
        // position and remove columns do not open the editor.
        const int positionRight = positionLabel_->parentWidget()->geometry().right();
        const int numbersRight = netLabel_->parentWidget()->geometry().right();
        if (pos.x() > positionRight && pos.x() <= numbersRight) {
            beginEdit();
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void LineRow::keyPressEvent(QKeyEvent* event) {
    // There is no cancel: Escape in an open edit stops here, before the sheet closes.
    if (event->key() == Qt::Key_Escape && isEditing()) {
        event->accept();
        return;
    }
    // Not Return: the edit fields pass it on after committing, which would reopen the editor.
    switch (event->key()) {
    // Space or F2 opens the editor of a focused draft row that is not editing; otherwise the key
    // passes on to QWidget.
    case Qt::Key_Space:
    case Qt::Key_F2:
        if (isDraft_ && !isEditing()) {
            beginEdit();
            return;
        }
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

void LineRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The ring shows only when the row itself has focus, not one of its children, which carry
    // their own rings.
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(painter, QRectF(rect()).adjusted(4, 3, -4, -3), 7);
}

void LineRow::beginEdit() {
    if (!isDraft_) return;
    // Absent values start the fields empty or at zero, in the same formats commitEdit reads back.
    titleEdit_->setText(QString::fromStdString(line_.title.value_or("")));
    descEdit_->setText(QString::fromStdString(line_.description.value_or("")));
    hoursEdit_->setText(formatHoursInput(line_.quantityMinutes.value_or(0)));
    rateEdit_->setText(formatRate(line_.unitPriceCents.value_or(0), currencyCode_));
    // Marks left by an earlier refused commit are cleared, so a fresh edit starts unmarked.
    setMarked(hoursEdit_, false);
    setMarked(rateEdit_, false);
    isEditing_ = true;
    updateMode();
    titleEdit_->setFocus(Qt::OtherFocusReason);
}

void LineRow::commitEdit() {
    if (!isEditing()) return;
    // Starts from a copy of line_, so fields the row does not edit reach onSave unchanged.
    InvoiceLineRecord edited = line_;

    const std::string title = trimmingWhitespace(titleEdit_->text().toStdString());
    // A blank or whitespace-only title becomes no title, while the description is stored as typed,
    // an empty text included.
    edited.title = title.empty() ? std::nullopt : std::optional<std::string>(title);
    edited.description = descEdit_->text().toStdString();

    const std::optional<int64_t> minutes = parseGermanDecimal(hoursEdit_->text(), 60);
    // A refused hours text keeps the line's previous minutes; the refusal is recorded below so the
    // field can be marked.
    if (minutes) edited.quantityMinutes = *minutes;

    QString rateText = rateEdit_->text();
    // The sign beginEdit appended is stripped before parsing; for example, "12,5 €" becomes "12,5"
    // and then 1250 cents.
    rateText.remove(QChar(u'€'));
    rateText.remove(currencySign(currencyCode_));
    const std::optional<int64_t> cents =
        parseGermanDecimal(QString::fromStdString(trimmingWhitespace(rateText.toStdString())), 100);
    if (cents) edited.unitPriceCents = *cents;

    bool hoursRefused = !minutes;
    bool rateRefused = !cents;
    try {
        edited.netCents =
            TotalsCalculator::lineNetCents(edited.quantityMinutes.value_or(0), edited.unitPriceCents.value_or(0));
    } catch (const std::exception&) {
        // The net of the typed numbers leaves the integer range: keep the line's own numbers.
        hoursRefused = hoursRefused || minutes != line_.quantityMinutes;
        rateRefused = rateRefused || cents != line_.unitPriceCents;
        edited.quantityMinutes = line_.quantityMinutes;
        edited.unitPriceCents = line_.unitPriceCents;
        try {
            edited.netCents =
                TotalsCalculator::lineNetCents(edited.quantityMinutes.value_or(0), edited.unitPriceCents.value_or(0));
        } catch (const std::exception&) {
            edited.netCents = line_.netCents;
        }
    }

    // The QPointer becomes null if onSave leads to this row's deletion, which the check below
    // depends on.
    const QPointer<LineRow> self(this);
    // A copy: the lines section may replace this row (and its callbacks) while saving.
    if (const auto onSave = actions_.onSave) onSave(edited);
    if (!self) return; // the lines section replaced the row while saving
    // The row shows what it handed on at once, and a next edit starts from it.
    line_ = std::move(edited);
    updateDisplay();
    // The edit fields still hold the typed text, so a refused number stays visible with its red
    // border for correction.
    setMarked(hoursEdit_, hoursRefused);
    setMarked(rateEdit_, rateRefused);
    if (hoursRefused || rateRefused) return; // stays open: the refused text is shown marked
    // The focus stays on this row: were it left in a field that hides now, it would move
    // on to the remove button, and the next Space would remove the line just edited.
    const QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused && isAncestorOf(focused);
    isEditing_ = false;
    // Focus moves to the row itself before updateMode hides the fields.
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    updateMode();
}

// Returns false for a null field.
bool LineRow::isMarked(const QLineEdit* field) { return field && field->property(markedProperty).toBool(); }

QMessageBox* LineRow::removalAlert() const { return removalAlert_; }

// Asks in a window-modal box whether to remove the line, and calls onDelete only when the user
// confirms. The box deletes itself when it closes; removalAlert() returns the box created last.
void LineRow::confirmRemoval() {
    if (!isDraft_ || !actions_.onDelete) return;
    const bool hides = line_.origin == "auto";
    auto* alert = new QMessageBox(window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    const QString question = hides ? InvoicesTexts::hideLineQuestion() : InvoicesTexts::deleteLineQuestion();
    alert->setWindowTitle(question);
    alert->setText(question);
    // The summary names the title, or the description when the title is absent or empty.
    const std::string text = line_.title && !line_.title->empty() ? *line_.title : line_.description.value_or("");
    alert->setInformativeText(InvoicesTexts::lineSummary(line_.position.value_or(0), QString::fromStdString(text)));
    QPushButton* confirm = alert->addButton(hides ? InvoicesTexts::hideLineButton() : InvoicesTexts::deleteLineButton(),
                                            QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(InvoicesTexts::cancelButton(), QMessageBox::RejectRole);
    // Removing is never the default.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    confirm->setObjectName(QStringLiteral("confirmRemoval"));
    // onDelete is copied before the call, so the running function stays alive even if the row's
    // actions are replaced during the call.
    connect(confirm, &QAbstractButton::clicked, this, [this] {
        if (const auto onDelete = actions_.onDelete) onDelete();
    });
    removalAlert_ = alert;
    // open() returns at once; the answer arrives through the clicked connection above.
    alert->open();
}

void LineRow::setMarked(QLineEdit* field, bool marked) {
    field->setProperty(markedProperty, marked);
    setFocusRingRefused(field, marked);
    // The red border replaces the field's style sheet, and unmarking sets an empty one.
    field->setStyleSheet(marked ? QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 4px; }")
                                      .arg(app::Color::brandRed().name())
                                : QString());
    const QString expected = field == hoursEdit_ ? InvoicesTexts::hoursExpected() : InvoicesTexts::rateExpected();
    field->setToolTip(marked ? QStringLiteral("Die Zahl konnte nicht gelesen werden; der bisherige Wert gilt weiter. ")
                                   + expected
                             : QString());
    field->setAccessibleDescription(marked ? expected : QString());
    // The message lists the expected form for every field still marked, not only this one, and
    // shows only while editing.
    QStringList messages;
    if (isMarked(hoursEdit_)) messages << InvoicesTexts::hoursExpected();
    if (isMarked(rateEdit_)) messages << InvoicesTexts::rateExpected();
    refusedMessage_->setText(messages.join(QLatin1Char(' ')));
    refusedMessage_->setVisible(isEditing() && !messages.isEmpty());
}

void LineRow::updateDisplay() {
    positionLabel_->setText(QString::number(line_.position.value_or(0)));
    // A missing description shows a dash, while an empty one shows as empty.
    const QString description = line_.description ? QString::fromStdString(*line_.description) : QStringLiteral("–");
    const bool hasTitle = line_.title && !line_.title->empty();
    titleLabel_->setText(hasTitle ? QString::fromStdString(*line_.title) : QString());
    descLabel_->setText(description);
    // With a title, the description becomes a smaller, muted second line; without one, the
    // description takes the larger ink style in its place.
    if (hasTitle) {
        styleLabel(titleLabel_, textFont(13.5, QFont::DemiBold), app::Color::brandInk());
        styleLabel(descLabel_, textFont(12), app::Color::brandMuted());
    } else {
        styleLabel(descLabel_, textFont(13.5), app::Color::brandInk());
    }
    // The quantity the invoice prints, so that quantity × price is the amount shown.
    quantityLabel_->setText(formatPrintedHours(line_.quantityMinutes.value_or(0)));
    rateLabel_->setText(formatRate(line_.unitPriceCents.value_or(0), currencyCode_));
    taxLabel_->setText(taxLabel());
    netLabel_->setText(QString::fromStdString(app::formatMoney(line_.documentNetCents(), currencyCode_)));
    // setLine may change the origin, so the remove tip is refreshed here as well.
    if (removeButton_) {
        const QString tip =
            line_.origin == "auto" ? QStringLiteral("Zeile ausblenden (Tombstone)") : QStringLiteral("Zeile löschen");
        removeButton_->setToolTip(tip);
        removeButton_->setAccessibleName(tip);
    }
    updateMode();
}

void LineRow::updateMode() {
    const bool editing = isEditing();
    const bool hasTitle = line_.title && !line_.title->empty();
    // A line without a title keeps the title label hidden, so the description moves up to the
    // first line.
    titleLabel_->setVisible(!editing && hasTitle);
    descLabel_->setVisible(!editing);
    quantityLabel_->setVisible(!editing);
    rateLabel_->setVisible(!editing);
    netLabel_->setVisible(!editing);
    for (QWidget* widget :
         {static_cast<QWidget*>(titleEdit_), static_cast<QWidget*>(descEdit_), static_cast<QWidget*>(hoursEdit_),
          static_cast<QWidget*>(rateEdit_), static_cast<QWidget*>(okButton_)})
        widget->setVisible(editing);
    // The message shows only while editing, and only if setMarked left some text in it.
    refusedMessage_->setVisible(editing && !refusedMessage_->text().isEmpty());
}

} // namespace ledra
