#pragma once

#include "Invoices/ElidedText.h"
#include "LedraAI/LineSuggestion.h"
#include "Platform/Cancellation.h"
#include "Storage/InvoiceRecords.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace ledra {

class AISuggestionSheet;
class ErrorBanner;
class ExportSheet;
class InvoiceStatusBadge;
class LineRow;
class LineSaves;
class LinkedMeetingsSection;
class PDFPreviewSheet;

namespace app {
class AppModel;
}

// One VAT row of the totals: "USt. 19 % auf 100,00 €" and "19,00 €".
struct VATRow {
    QString label;
    QString value;
    friend bool operator==(const VATRow&, const VATRow&) = default;
};

// The VAT rows of the invoice's tax breakdown, in the invoice's currency (every amount of
// one invoice is shown in its currency); none for an absent or unreadable breakdown, and
// none for an entry lacking treatment, baseCents or taxCents.
std::vector<VATRow> vatRows(const InvoiceRecord& invoice);

// The invoice's number, or "Entwurf" when it has none.
QString detailTitle(const InvoiceRecord& invoice);

// "März 2025" or "November 2024 – Januar 2025" (de_DE, local time zone); nothing unless
// both delivery dates are present.
std::optional<QString> periodText(const InvoiceRecord& invoice);

// The suggestions whose trimmed text differs from the trimmed description of their
// line, and those for lines not among `lines`; untrimmed and in their order.
std::vector<LineSuggestion> filterSuggestions(const std::vector<InvoiceLineRecord>& lines,
                                              const std::vector<LineSuggestion>& suggestions);

// Copies of the lines that a chosen suggestion changes, with the suggested description,
// in the order of `lines`; lines whose text would stay the same are left out.
std::vector<InvoiceLineRecord> linesChangedBy(const std::vector<InvoiceLineRecord>& lines,
                                              const std::vector<LineSuggestion>& chosen);

// One entry of the template picker: a template of the library.
struct TemplateChoice {
    QString id;
    QString name;
    friend bool operator==(const TemplateChoice&, const TemplateChoice&) = default;
};

// The controls of the detail sheet's action bar, left to right.
enum class DetailAction {
    templatePicker,
    bundleSwitch,
    optimize,   // "Optimieren"
    preview,    // "Vorschau"
    exportFile, // "Exportieren…"
    finalize,   // "Festschreiben", enabled for drafts only
    markSent,   // "Als versendet markieren"
    markPaid,   // "Als bezahlt markieren — ledra."
    cancel,     // "Stornieren"
};

// The controls the bar shows for an invoice state text ("draft", "final", "sent",
// "paid", "canceled"; any other text shows no state action). A cancellation invoice is
// never offered "Stornieren".
std::vector<DetailAction> detailActions(const std::string& state, bool isCancellation = false);

// The modal sheet of one invoice: header, lines with in-place editing on drafts,
// totals, linked meetings, and the action bar (template, bundling, AI wording,
// preview, export, finalise, mark sent or paid, cancel). It shows the record it was
// opened with; its lines come from the model's line map, and a draft's totals follow the
// model's stored draft as its lines are edited. A finalisation, cancellation
// or state action closes the sheet when the invoice reached its new state; otherwise
// the sheet stays open and shows the model's error text. Escape closes the sheet unless
// a line is being edited. Closing it otherwise (its close button, the window's close,
// quitting) first commits every open line edit as Return does; when a number of one is
// refused the sheet stays open, the field marked, and its banner says why.
//
// What the sheet shows is what its actions use: every action that reads, prints,
// exports, finalises or replaces the invoice or its lines (finalising, the preview, the
// export, "Optimieren", the template choice, the bundling switch, "+ Position", removing
// a line) first commits the open line edits as Return does and waits until their saves
// have ended. A refused number stops the action: the field stays marked, the banner
// says why, and nothing else happens; so does a save that failed (with the model's
// reason). It is never narrower than its action bar needs. GUI thread only; the model
// must outlive the sheet.
class InvoiceDetailSheet : public QDialog {
    Q_OBJECT
public:
    InvoiceDetailSheet(app::AppModel& model, InvoiceRecord invoice, QWidget* parent = nullptr);
    ~InvoiceDetailSheet() override;

    const InvoiceRecord& invoice() const { return invoice_; }
    const std::vector<InvoiceLineRecord>& lines() const { return lines_; }
    bool isDraft() const { return invoice_.state == "draft"; }
    bool isWorking() const { return isWorking_; }
    // True while a line row is in edit mode (its typed text is not saved yet).
    bool hasOpenEdit() const;
    // Commits every open line edit as Return does (but the one of the line `except`,
    // when given); whether none stayed open (a refused hours or price text keeps its row
    // open and marked, its other edits saved).
    bool commitOpenEdits(const std::optional<std::string>& except = std::nullopt);
    // commitOpenEdits(); when a number was refused, the banner shows `refusal`, the
    // refused field takes the focus and the answer is false.
    bool commitOpenEditsOrSayWhy(const QString& refusal, const std::optional<std::string>& except = std::nullopt);
    // Before an action named `action` ("Festschreiben", "Vorschau", …): commits the open
    // line edits (but the one of the line `except`) and waits until every line save of
    // the sheet has ended. False, with the reason in the banner, when a number was
    // refused or a save failed; false also when the sheet went meanwhile.
    QCoro::Task<bool> commitBeforeAction(QString action, std::optional<std::string> except = std::nullopt);
    bool isSuggesting() const { return isSuggesting_; }
    const std::optional<std::vector<LineSuggestion>>& aiSuggestions() const { return aiSuggestions_; }
    const std::optional<QString>& aiError() const { return aiError_; }
    const std::vector<TemplateChoice>& templates() const { return templates_; }
    // The template the preview uses: the one picked in this sheet, else the invoice's.
    std::optional<QString> effectiveTemplateID() const;

    // ---- operations; each returns when its model work has ended
    // Saves the lines that the chosen suggestions change, one after the other, then
    // re-reads the lines; clears the AI state at once.
    QCoro::Task<> applySuggestions(std::vector<LineSuggestion> chosen);
    // "Optimieren": asks the model for descriptions; the review sheet shows the
    // suggestions that change something, or the failure. Closing the sheet cancels
    // the request (its transfer or child process ends) and nothing is shown.
    QCoro::Task<> suggestDescriptions();
    // Closing the sheet also cancels a running AI request.
    void done(int result) override;
    // The close button, Escape and the window's close: open line edits are committed
    // first; a refused number keeps the sheet open with the reason in its banner.
    void reject() override;
    // The confirmed actions and the bar's state actions.
    QCoro::Task<> finalizeInvoice();
    QCoro::Task<> cancelInvoice();
    QCoro::Task<> markSent();
    QCoro::Task<> markPaid();
    QCoro::Task<> pickTemplate(std::optional<QString> templateID);
    QCoro::Task<> switchBundling(bool enabled);
    QCoro::Task<> addLine();
    QCoro::Task<> deleteLine(InvoiceLineRecord line);
    void saveLine(const InvoiceLineRecord& edited);
    // "Vorschau" and "Exportieren…": open their sheet once the open line edits are saved.
    QCoro::Task<> openPreview();
    QCoro::Task<> openExport();

    // ---- parts, for the openers and the tests
    QLabel* titleLabel() const { return title_; }
    ElidedText* customerLabel() const { return customer_; }
    QLabel* periodLabel() const { return period_; }
    InvoiceStatusBadge* statusBadge() const { return badge_; }
    QAbstractButton* closeButton() const { return closeButton_; }
    ErrorBanner* banner() const { return banner_; }
    QComboBox* templatePicker() const { return templatePicker_; }
    QAbstractButton* bundleSwitch() const { return bundleSwitch_; }
    QAbstractButton* actionButton(DetailAction action) const;
    // The controls of the bar that are shown, left to right.
    std::vector<DetailAction> visibleActions() const;
    QAbstractButton* addLineButton() const { return addLineButton_; }
    std::vector<LineRow*> lineRows() const;
    LinkedMeetingsSection* meetingsSection() const { return meetings_; }
    // Label and value of every totals row, top to bottom, with "Unterm Strich" last.
    std::vector<std::pair<QString, QString>> totalsTexts() const;
    // The open confirmation, review, preview or export sheet; null when none is open.
    QMessageBox* openAlert() const;
    AISuggestionSheet* reviewSheet() const;
    PDFPreviewSheet* previewSheet() const;
    ExportSheet* exportSheet() const;

signals:
    // The shown lines were replaced or changed.
    void linesChanged();
    // isWorking or isSuggesting changed.
    void busyChanged();

protected:
    void showEvent(QShowEvent* event) override;
    // The first activation shows the focus ring on the first stop.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Outcome { finalized, canceled, sent, paid };
    QCoro::Task<> runStateChange(Outcome outcome);
    std::optional<std::string> storedState() const;
    bool reached(Outcome outcome, const std::optional<std::string>& before) const;
    QMessageBox* makeAlert(const QString& title, const QString& message);
    void setLines(std::vector<InvoiceLineRecord> lines);
    void takeLinesFromModel(bool keepWhenMissing);
    void rebuildLineRows();
    // The Tab order follows the reading order: close button, banner, each line,
    // "+ Position", "Belege", the action bar.
    void orderFocusChain();
    void updateActions();
    void updateReviewSheet();
    void showFinalizeAlert();
    void showStornoAlert();
    void showBanner(const QString& text);
    QWidget* buildHeader();
    QWidget* buildLinesSection();
    QWidget* buildTotalsSection();
    QWidget* buildActionBar();
    void fillTotals();
    void followStoredTotals();
    QCoro::Task<> saveAndFollow(InvoiceLineRecord edited);

    static constexpr int removeColumnWidth = 36;

    app::AppModel& model_;
    InvoiceRecord invoice_;
    std::vector<InvoiceLineRecord> lines_;
    bool isWorking_ = false;
    bool isSuggesting_ = false;
    // The running AI request's cancel; cancelled when the sheet closes.
    CancellationSource aiRequest_;
    std::optional<std::vector<LineSuggestion>> aiSuggestions_;
    std::optional<QString> aiError_;
    std::optional<bool> bundleLines_;
    std::vector<TemplateChoice> templates_;
    // The line saves this sheet started and that have not ended; shared with them, so
    // that they end it also after the sheet went.
    std::shared_ptr<LineSaves> saves_;
    std::optional<std::optional<QString>> pickedTemplateID_;

    QLabel* title_ = nullptr;
    InvoiceStatusBadge* badge_ = nullptr;
    ElidedText* customer_ = nullptr;
    QLabel* periodDot_ = nullptr;
    QLabel* period_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
    ErrorBanner* banner_ = nullptr;
    QWidget* bannerRow_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<LineRow*> rows_;
    QAbstractButton* addLineButton_ = nullptr;
    QVBoxLayout* totalsLayout_ = nullptr;
    LinkedMeetingsSection* meetings_ = nullptr;
    QWidget* actionBar_ = nullptr;
    QComboBox* templatePicker_ = nullptr;
    QAbstractButton* bundleSwitch_ = nullptr;
    std::vector<std::pair<DetailAction, QAbstractButton*>> actionButtons_;
    QPointer<QMessageBox> alert_;
    QPointer<AISuggestionSheet> reviewSheet_;
    QPointer<PDFPreviewSheet> previewSheet_;
    QPointer<ExportSheet> exportSheet_;
    bool showedFirstStop_ = false;
    // The banner shows a refused number of a commit (settled by the next good commit).
    bool bannerShowsRefusal_ = false;
};

} // namespace ledra
