#pragma once

#include "Storage/BillingRuleStore.h"
#include "Widgets/UnsavedEdits.h"
#include "Widgets/RangeStepper.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace ledra {
class BrandButton;
class ErrorBanner;
class PlainButton;
} // namespace ledra

namespace ledra::app {

class AppModel;

// The editor of one customer's billing rule: export format, payment terms, minute
// rounding, billing name and address, VAT identifier, Leitweg-ID and invoice e-mail.
// It reads the rule once when shown and writes it on "Speichern", both through the
// model under the customer's one key (the lower-case URN); interval, grouping, line
// granularity and tax treatment are written back as read. A failed read shows the
// model's German text and keeps "Speichern" disabled, so stored rules are never
// replaced by defaults; a failed write keeps the sheet open with the text. Window-modal,
// 540 px wide. What was changed and not saved counts as unsaved edits: quitting asks
// about it, a termination signal saves it. GUI thread only.
class BillingRuleSheet : public QDialog, public UnsavedEdits {
    Q_OBJECT
public:
    BillingRuleSheet(AppModel& model, QString orgURN, QString orgName, QColor orgColor, QWidget* parent = nullptr);

    // "Wie Vamo" (0), "Keine Rundung" (1), else "Auf N min".
    static QString roundingLabel(int64_t increment);
    static const std::vector<int64_t>& roundingOptions();
    static const std::vector<std::pair<QString, QString>>& formatOptions(); // stored text, label
    static const std::vector<std::pair<QString, QString>>& modeLabels();    // stored text, label
    // Removes leading and trailing spaces, tabs and other space separators (Zs), not line breaks.
    static QString trimmed(const QString& text);

    // How Vamo rounds this customer's entries now ("15 min, aufrunden", "keine Rundung");
    // nothing when Vamo reports no rounding. Asks the model on every call.
    std::optional<QString> sourceRoundingText() const;

    // Reads the stored rule into the fields; runs once when the sheet is first shown.
    void load();
    // "Speichern": writes the edited rule and closes, or stays open with the error;
    // whether it was written.
    bool save();

    // Whether the user changed a field since the sheet loaded and saving would change
    // the stored rule (never after a failed read, which cannot be saved).
    bool hasUnsavedChanges() const override;
    // As "Speichern".
    bool saveUnsavedChanges() override { return save(); }
    // Shows the rule as read again; the sheet stays open.
    void discardUnsavedChanges() override;

    bool loadFailed() const { return loadFailed_; }
    const BillingRuleRecord& rule() const { return rule_; }
    // The record save() would write now.
    BillingRuleRecord editedRule() const;

    // ---- parts, for the tests
    QComboBox* formatMenu() const { return formatMenu_; }
    RangeStepper* paymentTermsStepper() const { return paymentTerms_; }
    QComboBox* roundingMenu() const { return roundingMenu_; }
    QComboBox* modeMenu() const { return modeMenu_; }
    QWidget* sourceChip() const { return sourceChip_; }
    QString sourceChipText() const;
    QLineEdit* billingNameField() const { return billingName_; }
    QLineEdit* streetField() const { return street_; }
    QLineEdit* postalCodeField() const { return postalCode_; }
    QLineEdit* cityField() const { return city_; }
    QLineEdit* countryField() const { return country_; }
    QLineEdit* vatIdField() const { return vatId_; }
    QLineEdit* buyerReferenceField() const { return buyerRef_; }
    QLineEdit* buyerEmailField() const { return buyerEmail_; }
    QString billingNameHint() const;
    ledra::BrandButton* saveButton() const { return saveButton_; }
    PlainButton* cancelButton() const { return cancelButton_; }
    PlainButton* closeButton() const { return closeButton_; }
    ErrorBanner* banner() const { return banner_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows the view state in the menus and the stepper, stored values they do not
    // offer included.
    void showChoices();
    void updateRounding();
    // Shows rule_ in every field.
    void showRule();

    AppModel& model_;
    QString orgURN_;
    QString orgName_;
    QColor orgColor_;
    bool loaded_ = false;
    bool loadFailed_ = false;

    // View state besides the text fields, which hold their own.
    BillingRuleRecord rule_;
    // What editedRule() gave right after the read: the fields as the user found them.
    BillingRuleRecord shownAtLoad_;
    QString exportFormat_ = QStringLiteral("zugferd");
    int64_t paymentTermsDays_ = 14;
    int64_t roundingIncrement_ = 0;
    QString roundingMode_ = QStringLiteral("up");

    ErrorBanner* banner_ = nullptr;
    QComboBox* formatMenu_ = nullptr;
    RangeStepper* paymentTerms_ = nullptr;
    QComboBox* roundingMenu_ = nullptr;
    QComboBox* modeMenu_ = nullptr;
    QWidget* sourceChip_ = nullptr;
    QLabel* sourceChipLabel_ = nullptr;
    QLabel* billingNameHint_ = nullptr;
    QLineEdit* billingName_ = nullptr;
    QLineEdit* street_ = nullptr;
    QLineEdit* postalCode_ = nullptr;
    QLineEdit* city_ = nullptr;
    QLineEdit* country_ = nullptr;
    QLineEdit* vatId_ = nullptr;
    QLineEdit* buyerRef_ = nullptr;
    QLineEdit* buyerEmail_ = nullptr;
    ledra::BrandButton* saveButton_ = nullptr;
    PlainButton* cancelButton_ = nullptr;
    PlainButton* closeButton_ = nullptr;
};

} // namespace ledra::app
