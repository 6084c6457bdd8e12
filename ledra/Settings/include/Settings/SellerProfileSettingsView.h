#pragma once

#include "Widgets/UnsavedEdits.h"
#include "Widgets/RangeStepper.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ledra::app {

class AppModel;

namespace settingskit {
class ToggleSwitch;
}

// The text without white space (spaces of every kind and tabs, not line breaks) at
// both ends, or nothing when that is empty.
std::optional<std::string> nilIfBlank(const QString& text);

// The seller-profile pane: the one seller profile of the invoice database (row 1 of
// seller_profile), loaded each time the pane is opened (its tab chosen, the settings
// window opened) but not when its window is restored, and never over what the user
// typed or chose and did not save yet; written by "Speichern".
// The stored logo is kept unless the user chooses another one or removes it.
// GUI thread only; the database calls are synchronous.
class SellerProfileSettingsView : public QWidget, public UnsavedEdits {
    Q_OBJECT
public:
    enum class Field {
        name,
        addressLine,
        postalCode,
        city,
        countryCode,
        taxNumber,
        vatId,
        contactEmail,
        contactPhone,
        iban,
        bic,
        bankName
    };

    explicit SellerProfileSettingsView(AppModel& model, QWidget* parent = nullptr);

    // Fills the form from the stored profile; a failed read says so in the pane.
    void load();
    // Writes the normalised form; "Gespeichert" or the German failure (a blank name
    // included) beside the button. Whether it was written.
    bool save();
    // Opens the image chooser; a chosen file becomes the logo of the next save.
    void chooseLogo();
    // The next save stores no logo.
    void removeLogo();

    QLineEdit* field(Field field) const;
    settingskit::ToggleSwitch* kleinunternehmerSwitch() const { return kleinunternehmer_; }
    RangeStepper* paymentTermsBox() const { return paymentTerms_; }
    QAbstractButton* saveButton() const { return saveButton_; }
    QPushButton* chooseLogoButton() const { return chooseLogoButton_; }
    QPushButton* removeLogoButton() const { return removeLogoButton_; }
    // The feedback beside the button ("Gespeichert" or the failure); empty for none.
    QString feedbackText() const;
    // The logo path the next save writes.
    const std::optional<std::string>& logoPath() const { return logoPath_; }

    // The form differs from what it showed after its last load or save.
    bool hasUnsavedChanges() const override;
    bool saveUnsavedChanges() override { return save(); }
    void discardUnsavedChanges() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the form shows: the twelve texts, the switch, the payment terms and the logo.
    struct FormState {
        std::array<QString, 12> texts{};
        bool isKleinunternehmer = false;
        int64_t paymentTermsDays = 14;
        std::optional<std::string> logoPath{};
        friend bool operator==(const FormState&, const FormState&) = default;
    };
    FormState formState() const;
    void showFormState(const FormState& state);
    void updateSaveEnabled();
    void showLogo();
    void showFeedback(const std::optional<QString>& error, bool saved);

    AppModel& model_;
    QLineEdit* fields_[12] = {};
    settingskit::ToggleSwitch* kleinunternehmer_;
    RangeStepper* paymentTerms_;
    int64_t paymentTermsDays_ = 14;
    QAbstractButton* saveButton_;
    QLabel* feedbackIcon_;
    QLabel* feedback_;
    QLabel* logoLabel_;
    QPushButton* chooseLogoButton_;
    QPushButton* removeLogoButton_;
    std::optional<std::string> logoPath_;
    bool logoKnown_ = false; // logoPath_ is the stored or the user's choice
    FormState lastLoadedOrSaved_;
};

} // namespace ledra::app
