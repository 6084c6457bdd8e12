#pragma once

#include "Invoices/ElidedText.h"
#include "Invoices/UrlOpener.h"
#include "Storage/InvoiceRecords.h"

#include <QString>
#include <QStringList>
#include <QPointer>
#include <QStringView>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QToolButton;

namespace ledra {

// What a line row hands back; the lines section connects both to the model.
struct LineRowActions {
    // Called once per committed edit with the edited copy, before edit mode ends.
    std::function<void(InvoiceLineRecord edited)> onSave = {};
    // Called at once when the remove button is clicked.
    std::function<void()> onDelete = {};
};

// The hourly price as the row shows it: de_DE without grouping, at most two fraction
// digits, then a space and the currency's sign: 950 -> "9,5 €", 900 -> "9 €",
// 29 -> "0,29 €"; (950, "USD") -> "9,5 $". Exact for every value.
QString formatRate(int64_t cents, std::string_view currency = "EUR");

// The sign formatMoney writes for a currency code ("€", "$", "CHF"); the code itself when
// it writes none.
QString currencySign(std::string_view currency);

// Hours for the edit field as the invoice prints its quantity: hundredths of an hour
// (rounded half away from zero), de_DE without grouping, trailing zeros left out, no
// unit: 90 -> "1,5", 50 -> "0,83", 105 -> "1,75", 0 -> "0".
QString formatHoursInput(int64_t minutes);

// A line's quantity as the row shows it: the printed hours and " h" (105 -> "1,75 h",
// 95 -> "1,58 h"), so that quantity × price gives the amount the row shows.
QString formatPrintedHours(int64_t minutes);

// A number in the form the row's fields show ("1,5", "-2", "0,125": optional sign, ASCII
// digits, at most one decimal comma, no grouping, no exponent) times `factor`, rounded to
// the nearest whole number, halves away from zero. Nothing for any other text (empty,
// white space, ".", "inf", "nan", "1e3", "1.234,5") and when the result does not fit int64.
std::optional<int64_t> parseGermanDecimal(QStringView text, int64_t factor);

// "19 %", "7 %", "0 %", "RC", "§ 19" for the five tax treatments, "–" for anything else.
QString taxLabel(const std::optional<std::string>& taxTreatment);

// The time-entry ids of a line: the rest after "sarvo:vamo/timeentry/" of each text of
// its time-entry JSON array that starts so, in order, repeats kept; none when the field
// is absent or not a JSON array of texts.
QStringList timeEntryIDs(const InvoiceLineRecord& line);

// "vamo://timeentry?id=<id, percent-encoded>"; nothing when that is no valid URL.
std::optional<QUrl> vamoTimeEntryLink(const QString& id);

// One line of an invoice in the detail sheet: display, in-place editing on drafts and
// the context menu that opens the covered time entries in Vamo. Reads and writes no
// stored data itself. GUI thread only.
//
// Keyboard: a draft row takes focus by Tab; Space or F2 opens the editor,
// the menu key the context menu. Escape does not leave an open edit (only a commit
// does) and goes no further, so it neither closes the sheet nor drops typed text.
//
// Display: the title on one line and the description on at most two, ended with "…"
// where they are longer; money in the row's currency. A committed edit shows at once.
//
// An hours or price text that does not parse leaves that value of the line unchanged:
// the commit still saves the other edits, marks the field (red outline, red focus ring),
// says below the fields what is expected (a decimal comma) and keeps the row in edit
// mode with the typed text, so the user sees what was refused.
//
// A commit by Return leaves the focus on the row. A click on the remove button removes
// at once; Space or Return on it asks first.
class LineRow : public QWidget {
    Q_OBJECT
public:
    LineRow(InvoiceLineRecord line, bool isDraft, LineRowActions actions, QWidget* parent = nullptr);
    ~LineRow() override;

    const InvoiceLineRecord& line() const { return line_; }
    bool isDraft() const { return isDraft_; }
    // Shows another version of the line; edit texts of an open edit are kept.
    void setLine(InvoiceLineRecord line);
    // The currency of the invoice: unit price and net amount are shown in it ("EUR" at first).
    void setCurrencyCode(std::string currencyCode);

    // True while the row shows its edit fields (drafts only).
    bool isEditing() const { return isDraft_ && isEditing_; }

    // Drafts: fills the four edit fields from the line and shows them.
    void beginEdit();
    // Builds the edited copy, hands it to onSave and returns to display mode (stays in
    // edit mode while an hours or price text was refused).
    void commitEdit();

    QString taxLabel() const;
    QStringList timeEntryIDs() const;
    // Opens "vamo://timeentry?id=<id>" through the row's opener.
    void openTimeEntry(const QString& id);

    // The row's context menu: "Eintrag in Vamo öffnen (<id>)" per time entry.
    std::unique_ptr<QMenu> makeContextMenu(QWidget* parent = nullptr);

    // How links are opened; the system's handler unless replaced (tests).
    void setUrlOpener(UrlOpener opener);

    // The row's parts, for the lines section and tests.
    QLineEdit* titleField() const { return titleEdit_; }
    QLineEdit* descriptionField() const { return descEdit_; }
    QLineEdit* hoursField() const { return hoursEdit_; }
    QLineEdit* rateField() const { return rateEdit_; }
    QPushButton* okButton() const { return okButton_; }
    // Drafts only; a finished invoice's row has no remove column.
    QToolButton* removeButton() const { return removeButton_; }
    QLabel* positionLabel() const { return positionLabel_; }
    ElidedText* titleLabel() const { return titleLabel_; }
    ElidedText* descriptionLabel() const { return descLabel_; }
    QLabel* quantityLabel() const { return quantityLabel_; }
    QLabel* rateLabel() const { return rateLabel_; }
    QLabel* taxLabelWidget() const { return taxLabel_; }
    QLabel* netLabel() const { return netLabel_; }
    // The line under the fields that says what a refused hours or price text should be.
    QLabel* refusedMessage() const { return refusedMessage_; }
    // The question a removal by keyboard opened; null when none is open.
    QMessageBox* removalAlert() const;
    // True while the field carries the refused-input outline.
    static bool isMarked(const QLineEdit* field);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateDisplay();
    void updateMode();
    void setMarked(QLineEdit* field, bool marked);
    // Space or Return on the remove button: asks, then removes through onDelete.
    void confirmRemoval();

    InvoiceLineRecord line_;
    bool isDraft_;
    LineRowActions actions_;
    bool isEditing_ = false;
    UrlOpener opener_;
    std::string currencyCode_ = "EUR";

    QLabel* positionLabel_ = nullptr;
    QWidget* textsColumn_ = nullptr;
    ElidedText* titleLabel_ = nullptr;
    ElidedText* descLabel_ = nullptr;
    QLineEdit* titleEdit_ = nullptr;
    QLineEdit* descEdit_ = nullptr;
    QLabel* quantityLabel_ = nullptr;
    QLineEdit* hoursEdit_ = nullptr;
    QLabel* rateLabel_ = nullptr;
    QLineEdit* rateEdit_ = nullptr;
    QLabel* taxLabel_ = nullptr;
    QLabel* netLabel_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QToolButton* removeButton_ = nullptr;
    QLabel* refusedMessage_ = nullptr;
    QPointer<QMessageBox> removalAlert_;
};

} // namespace ledra
