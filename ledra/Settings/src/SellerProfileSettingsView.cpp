#include "Settings/SellerProfileSettingsView.h"

#include "Core/Parties.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Settings/PathChooser.h"
#include "Settings/SettingsKit.h"
#include "Storage/SettingsStore.h"
#include "Widgets/BrandButton.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>

namespace ledra::app {

using namespace settingskit;

std::optional<std::string> nilIfBlank(const QString& text) {
    const QString trimmed = trimWhitespace(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.toStdString();
}

namespace {

QString fromOptional(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

// A section: its caption and, 10 px below, its rows 10 px apart.
QVBoxLayout* addSection(QVBoxLayout& column, const QString& caption) {
    auto* section = new QVBoxLayout;
    section->setSpacing(10);
    section->addWidget(makeCaption(caption));
    column.addLayout(section);
    return section;
}

QHBoxLayout* sideBySide(std::initializer_list<std::pair<QWidget*, int>> items) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (const auto& [widget, stretch] : items)
        row->addWidget(widget, stretch);
    return row;
}

} // namespace

SellerProfileSettingsView::SellerProfileSettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("SellerProfileSettingsView"));
    setBackground(*this, Color::brandBackground());

    struct FieldLayout {
        Field field;
        const char* label;
        const char* placeholder;
    };
    const FieldLayout layouts[] = {
        {Field::name, "Name / Firma", "Erika Mustermann"},
        {Field::addressLine, "Straße und Hausnummer", "Musterstraße 12"},
        {Field::postalCode, "PLZ", "10115"},
        {Field::city, "Ort", "Berlin"},
        {Field::countryCode, "Land", "DE"},
        {Field::taxNumber, "Steuernummer", "30/123/45678"},
        {Field::vatId, "USt-IdNr.", "DE123456789"},
        {Field::contactEmail, "E-Mail", "rechnung@example.de"},
        {Field::contactPhone, "Telefon", "+49 30 12345678"},
        {Field::iban, "IBAN", "DE89 3704 0044 0532 0130 00"},
        {Field::bic, "BIC", "COBADEFFXXX"},
        {Field::bankName, "Bank", "Commerzbank"},
    };
    QWidget* labelled[12] = {};
    for (const FieldLayout& layout : layouts) {
        const auto index = static_cast<size_t>(layout.field);
        fields_[index] = makeBrandField(QString::fromUtf8(layout.placeholder));
        labelled[index] = makeLabelledField(QString::fromUtf8(layout.label), fields_[index]);
    }
    fields_[static_cast<size_t>(Field::countryCode)]->setText(QStringLiteral("DE"));
    const auto at = [&](Field f) { return labelled[static_cast<size_t>(f)]; };
    at(Field::postalCode)->setFixedWidth(90);
    at(Field::countryCode)->setFixedWidth(64);

    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makePaneHeader(
        QStringLiteral("Verkäuferprofil"),
        QStringLiteral(
            "Erscheint als Rechnungssteller auf allen Rechnungen. Name und IBAN sind zum Festschreiben Pflicht.")));
    page->addWidget(makeDivider());

    QWidget* formBox = makeBoundedColumn(560);
    auto* form = new QVBoxLayout(formBox);
    form->setContentsMargins(20, 18, 20, 18);
    form->setSpacing(20);

    QVBoxLayout* master = addSection(*form, QStringLiteral("Stammdaten"));
    master->addWidget(at(Field::name));
    master->addWidget(at(Field::addressLine));
    master->addLayout(sideBySide({{at(Field::postalCode), 0}, {at(Field::city), 1}, {at(Field::countryCode), 0}}));
    // The logo printed on invoices: kept as stored unless chosen anew or removed here.
    auto* logoRow = new QHBoxLayout;
    logoRow->setSpacing(10);
    logoLabel_ = makeLabel(QString(), monoFont(12), Color::brandInkSecondary());
    logoLabel_->setObjectName(QStringLiteral("logoPath"));
    chooseLogoButton_ = makePlainButton(QStringLiteral("Logo wählen…"), Color::brandGreen());
    removeLogoButton_ = makePlainButton(QStringLiteral("Entfernen"), Color::brandRed());
    removeLogoButton_->setAccessibleName(QStringLiteral("Logo entfernen"));
    logoRow->addWidget(logoLabel_, 1);
    logoRow->addWidget(chooseLogoButton_);
    logoRow->addWidget(removeLogoButton_);
    auto* logoBox = new QWidget;
    logoBox->setLayout(logoRow);
    logoRow->setContentsMargins(0, 0, 0, 0);
    auto* logoColumn = new QVBoxLayout;
    logoColumn->setSpacing(6);
    logoColumn->addWidget(
        makeLabel(QStringLiteral("Logo"), textFont(12.5, QFont::DemiBold), Color::brandInkSecondary()));
    logoColumn->addWidget(logoBox);
    master->addLayout(logoColumn);

    QVBoxLayout* taxes = addSection(*form, QStringLiteral("Steuern"));
    taxes->addLayout(sideBySide({{at(Field::taxNumber), 1}, {at(Field::vatId), 1}}));
    kleinunternehmer_ = new ToggleSwitch(QStringLiteral("Kleinunternehmer (§ 19 UStG)"));
    auto* smallBusiness = new QHBoxLayout;
    smallBusiness->setSpacing(10);
    smallBusiness->addWidget(kleinunternehmer_, 0, Qt::AlignTop);
    auto* smallBusinessTexts = new QVBoxLayout;
    smallBusinessTexts->setSpacing(2);
    smallBusinessTexts->addWidget(makeLabel(QStringLiteral("Kleinunternehmer (§ 19 UStG)"),
                                            textFont(12.5, QFont::DemiBold), Color::brandInkSecondary()));
    smallBusinessTexts->addWidget(
        makeLabel(QStringLiteral("Rechnungen weisen keine Umsatzsteuer aus."), textFont(11), Color::brandFaint()));
    smallBusiness->addLayout(smallBusinessTexts, 1);
    taxes->addLayout(smallBusiness);

    QVBoxLayout* contact = addSection(*form, QStringLiteral("Kontakt"));
    contact->addLayout(sideBySide({{at(Field::contactEmail), 1}, {at(Field::contactPhone), 1}}));

    QVBoxLayout* bank = addSection(*form, QStringLiteral("Bankverbindung & Zahlung"));
    bank->addWidget(at(Field::iban));
    bank->addLayout(sideBySide({{at(Field::bic), 1}, {at(Field::bankName), 1}}));
    paymentTerms_ = new ledra::RangeStepper(0, 120);
    paymentTerms_->setSingleStep(1);
    paymentTerms_->setValue(14);
    paymentTerms_->setSuffix(QStringLiteral(" Tage"));
    paymentTerms_->setFont(monoFont(13));
    paymentTerms_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bank->addWidget(makeLabelledField(QStringLiteral("Zahlungsziel (Tage)"), paymentTerms_), 0, Qt::AlignLeft);

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(12);
    saveButton_ = new ledra::BrandButton(QStringLiteral("Speichern"));
    feedbackIcon_ = new QLabel;
    feedbackIcon_->setPixmap(
        symbolPixmap(QStringLiteral("checkmark.circle.fill"), QSize(12, 12), Color::brandGreen(), devicePixelRatioF()));
    feedback_ = makeLabel(QString(), textFont(11.5), Color::brandGreen());
    feedback_->setObjectName(QStringLiteral("feedback"));
    feedback_->setWordWrap(true);
    feedback_->setMaximumHeight(QFontMetrics(feedback_->font()).lineSpacing() * 2 + 2);
    saveRow->addWidget(saveButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    saveRow->addWidget(feedbackIcon_);
    saveRow->addWidget(feedback_, 1);
    feedbackIcon_->hide();
    feedback_->hide();
    form->addLayout(saveRow);

    page->addLayout(leadingColumn(formBox));
    page->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = makeScrollArea(content);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    connect(paymentTerms_, &QSpinBox::valueChanged, this, [this](int days) { paymentTermsDays_ = days; });
    connect(field(Field::name), &QLineEdit::textChanged, this, &SellerProfileSettingsView::updateSaveEnabled);
    connect(saveButton_, &QAbstractButton::clicked, this, &SellerProfileSettingsView::save);
    connect(chooseLogoButton_, &QAbstractButton::clicked, this, &SellerProfileSettingsView::chooseLogo);
    connect(removeLogoButton_, &QAbstractButton::clicked, this, &SellerProfileSettingsView::removeLogo);
    updateSaveEnabled();
    showLogo();
    lastLoadedOrSaved_ = formState();
}

QLineEdit* SellerProfileSettingsView::field(Field field) const { return fields_[static_cast<size_t>(field)]; }

QString SellerProfileSettingsView::feedbackText() const {
    return feedback_->isHidden() ? QString() : feedback_->text();
}

void SellerProfileSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from the task bar shows the pane again (a spontaneous show):
    // the form keeps what the user typed. Nor does a pane opened again overwrite typing
    // that was not saved.
    if (event->spontaneous() || hasUnsavedChanges()) return;
    load();
}

SellerProfileSettingsView::FormState SellerProfileSettingsView::formState() const {
    FormState state;
    for (size_t i = 0; i < state.texts.size(); ++i)
        state.texts[i] = fields_[i]->text();
    state.isKleinunternehmer = kleinunternehmer_->isChecked();
    state.paymentTermsDays = paymentTermsDays_;
    state.logoPath = logoPath_;
    return state;
}

void SellerProfileSettingsView::showFormState(const FormState& state) {
    for (size_t i = 0; i < state.texts.size(); ++i)
        fields_[i]->setText(state.texts[i]);
    kleinunternehmer_->setChecked(state.isKleinunternehmer);
    paymentTerms_->showValue(static_cast<int>(std::clamp<int64_t>(
        state.paymentTermsDays, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    paymentTermsDays_ = state.paymentTermsDays;
    logoPath_ = state.logoPath;
    showLogo();
}

bool SellerProfileSettingsView::hasUnsavedChanges() const { return formState() != lastLoadedOrSaved_; }

void SellerProfileSettingsView::discardUnsavedChanges() { showFormState(lastLoadedOrSaved_); }

void SellerProfileSettingsView::updateSaveEnabled() {
    const bool named = !trimWhitespace(field(Field::name)->text()).isEmpty();
    saveButton_->setEnabled(named);
    saveButton_->setToolTip(named ? QString() : QStringLiteral("Zum Speichern fehlt der Name."));
}

void SellerProfileSettingsView::showLogo() {
    if (logoPath_) {
        const QString path = QString::fromStdString(*logoPath_);
        logoLabel_->setText(QFontMetrics(logoLabel_->font()).elidedText(path, Qt::ElideMiddle, 330));
        logoLabel_->setToolTip(path);
        setTextColor(*logoLabel_, Color::brandInkSecondary());
    } else {
        logoLabel_->setText(QStringLiteral("Kein Logo"));
        logoLabel_->setToolTip(QString());
        setTextColor(*logoLabel_, Color::brandFaint());
    }
    removeLogoButton_->setVisible(logoPath_.has_value());
}

void SellerProfileSettingsView::showFeedback(const std::optional<QString>& error, bool saved) {
    if (error) {
        feedback_->setText(*error);
        setTextColor(*feedback_, Color::brandRed());
        feedbackIcon_->hide();
        feedback_->show();
    } else if (saved) {
        feedback_->setText(QStringLiteral("Gespeichert"));
        setTextColor(*feedback_, Color::brandGreen());
        feedbackIcon_->show();
        feedback_->show();
    }
}

void SellerProfileSettingsView::load() {
    std::optional<SellerProfileRecord> record;
    try {
        record = SettingsStore(model_.db()).sellerProfile();
    } catch (const std::exception& error) {
        showFeedback(QStringLiteral("Das Profil konnte nicht geladen werden: %1").arg(QString::fromUtf8(error.what())),
                     false);
        return;
    }
    logoKnown_ = true;
    // What the form shows from here on is the stored state, also where a field keeps its
    // value (no row, an address that does not decode).
    struct Loaded {
        SellerProfileSettingsView& view;
        ~Loaded() { view.lastLoadedOrSaved_ = view.formState(); }
    } loaded{*this};
    if (!record) return;
    field(Field::name)->setText(fromOptional(record->name));
    field(Field::taxNumber)->setText(fromOptional(record->taxNumber));
    field(Field::vatId)->setText(fromOptional(record->vatId));
    field(Field::contactEmail)->setText(fromOptional(record->contactEmail));
    field(Field::contactPhone)->setText(fromOptional(record->contactPhone));
    field(Field::iban)->setText(fromOptional(record->iban));
    field(Field::bic)->setText(fromOptional(record->bic));
    field(Field::bankName)->setText(fromOptional(record->bankName));
    kleinunternehmer_->setChecked(record->isKleinunternehmer);
    // A stored number beyond the stepper's range shows and is saved as stored until the
    // stepper is used.
    paymentTerms_->showValue(static_cast<int>(std::clamp<int64_t>(
        record->defaultPaymentTermsDays, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    paymentTermsDays_ = record->defaultPaymentTermsDays;
    logoPath_ = record->logoPath;
    showLogo();
    if (record->addressJSON) {
        PostalAddress address;
        try {
            address = decodePostalAddress(*record->addressJSON);
        } catch (const std::exception&) {
            return; // the address fields keep their values
        }
        QStringList lines;
        for (const std::string& line : address.lines)
            lines << QString::fromStdString(line);
        field(Field::addressLine)->setText(lines.join(QStringLiteral(", ")));
        field(Field::postalCode)->setText(QString::fromStdString(address.postalCode));
        field(Field::city)->setText(QString::fromStdString(address.city));
        field(Field::countryCode)->setText(QString::fromStdString(address.countryCode));
    }
}

bool SellerProfileSettingsView::save() {
    if (trimWhitespace(field(Field::name)->text()).isEmpty()) {
        showFeedback(QStringLiteral("Zum Speichern fehlt der Name."), false);
        return false;
    }
    PostalAddress address;
    const QString line = trimWhitespace(field(Field::addressLine)->text());
    if (!line.isEmpty()) address.lines.push_back(line.toStdString());
    address.postalCode = trimWhitespace(field(Field::postalCode)->text()).toStdString();
    address.city = trimWhitespace(field(Field::city)->text()).toStdString();
    address.countryCode = trimWhitespace(field(Field::countryCode)->text()).toUpper().toStdString();

    SellerProfileRecord record;
    record.id = 1;
    record.name = nilIfBlank(field(Field::name)->text());
    try {
        record.addressJSON = encodeJson(address);
    } catch (const std::exception&) {
        record.addressJSON = std::nullopt;
    }
    record.taxNumber = nilIfBlank(field(Field::taxNumber)->text());
    record.vatId = nilIfBlank(field(Field::vatId)->text());
    record.contactEmail = nilIfBlank(field(Field::contactEmail)->text());
    record.contactPhone = nilIfBlank(field(Field::contactPhone)->text());
    record.iban = nilIfBlank(QString(field(Field::iban)->text()).remove(QLatin1Char(' ')));
    record.bic = nilIfBlank(field(Field::bic)->text());
    record.bankName = nilIfBlank(field(Field::bankName)->text());
    record.isKleinunternehmer = kleinunternehmer_->isChecked();
    record.defaultPaymentTermsDays = paymentTermsDays_;
    try {
        if (!logoKnown_) {
            // The profile was never read: keep whatever logo the row holds.
            const auto stored = SettingsStore(model_.db()).sellerProfile();
            logoPath_ = stored ? stored->logoPath : std::nullopt;
            logoKnown_ = true;
            showLogo();
        }
        record.logoPath = logoPath_;
        SettingsStore(model_.db()).saveSellerProfile(record);
    } catch (const std::exception& error) {
        showFeedback(QStringLiteral("Speichern fehlgeschlagen: %1").arg(QString::fromUtf8(error.what())), false);
        return false;
    }
    showFeedback(std::nullopt, true);
    lastLoadedOrSaved_ = formState();
    return true;
}

void SellerProfileSettingsView::chooseLogo() {
    const QString start = logoPath_ ? QFileInfo(QString::fromStdString(*logoPath_)).absolutePath() : QDir::homePath();
    QPointer<SellerProfileSettingsView> self(this);
    choosePath(this,
               PathRequest{.kind = PathRequest::Kind::imageFile,
                           .title = QStringLiteral("Logo für Rechnungen"),
                           .acceptLabel = QStringLiteral("Wählen"),
                           .startPath = start},
               [self](std::optional<QString> path) {
                   if (!self || !path) return;
                   self->logoPath_ = path->toStdString();
                   self->logoKnown_ = true;
                   self->showLogo();
               });
}

void SellerProfileSettingsView::removeLogo() {
    logoPath_ = std::nullopt;
    logoKnown_ = true;
    showLogo();
}

} // namespace ledra::app
