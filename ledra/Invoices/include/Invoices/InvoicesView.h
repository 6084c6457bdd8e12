#pragma once

#include "Platform/Time.h"
#include "Storage/InvoiceRecords.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QStackedWidget;

namespace ledra {

class BrandButton;
class ElidedText;
class ErrorBanner;
class FilterChip;
class InvoiceDetailSheet;
class InvoiceListItems;
class MiniStat;

namespace app {
class AppModel;
}

// The invoice list's filter; the chips follow this order.
enum class InvoiceFilter { all, drafts, open, paid, canceled };
inline constexpr std::array<InvoiceFilter, 5> allInvoiceFilters = {
    InvoiceFilter::all, InvoiceFilter::drafts, InvoiceFilter::open, InvoiceFilter::paid, InvoiceFilter::canceled};

// "Alle", "Entwürfe", "Offen", "Bezahlt", "Storniert".
QString invoiceFilterLabel(InvoiceFilter filter);

// The invoices one filter lists: "Alle" in status order without cancelled and
// cancellation invoices; the others in the model's order.
std::vector<InvoiceRecord> filteredInvoices(const app::AppModel& model, InvoiceFilter filter, TimePoint now);

// "Keine", "1 Rechnung", "3 Rechnungen".
QString countText(size_t count);

// The sorted, distinct de_DE month names of the issue dates of every draft and finished
// invoice, joined by " – "; "Alle" when no invoice has an issue date.
QString monthSummary(const app::AppModel& model);

// The year, then " · " and the names of the first two organisations when there are any.
QString headerSubtitle(const app::AppModel& model, TimePoint now);

// The invoice list screen: header with the refresh button, three figures, the month
// summary and the filter chips, the model's last error as a dismissible banner, and
// the rows of the chosen filter. A click on a row (also a double click), Enter on the
// focused row or a deep link selects its invoice, which opens its detail sheet; closing
// the sheet clears the selection. The focused row stays on its invoice when the rows
// are drawn anew. The month summary is elided and never widens the screen. Every change the model publishes draws it again from
// the model; it keeps only the filter and the selected invoice.
class InvoicesView : public QWidget {
    Q_OBJECT
public:
    // clock: the source of "now" for due texts and sorting; null for the system clock.
    explicit InvoicesView(app::AppModel& model, const Clock* clock = nullptr, QWidget* parent = nullptr);
    ~InvoicesView() override;

    InvoiceFilter filter() const { return filter_; }
    // Lists that filter's invoices, from the top of the list.
    void setFilter(InvoiceFilter filter);

    // The invoice whose detail sheet is open (kept as it was when selected).
    const std::optional<InvoiceRecord>& selectedInvoice() const { return selectedInvoice_; }
    // Opens the invoice's detail sheet (window-modal, at least 820 x 560), in place of
    // one that is open.
    void selectInvoice(const InvoiceRecord& invoice);
    // Closes the detail sheet, if one is open.
    void clearSelection();
    // The open detail sheet; null while none is open.
    InvoiceDetailSheet* detailSheet() const;

    // A new deep-link id of the model (run on every change while the screen exists):
    // opens that draft or invoice whatever the filter, then clears the model's id,
    // found or not. Returns whether one was found. The open sheet's line edits are
    // committed first as Return does; when a number of one cannot be read, that sheet
    // stays open, comes forward and says why, and the link opens nothing.
    bool handleDeepLink(const std::optional<QString>& invoiceID);

    // Parts, for the program and the tests.
    BrandButton* refreshButton() const { return refreshButton_; }
    const std::array<FilterChip*, 5>& chips() const { return chips_; }
    const std::array<MiniStat*, 3>& figures() const { return figures_; }
    QListView* list() const { return list_; }
    ErrorBanner* banner() const { return banner_; }
    QString subtitleText() const;
    QString monthSummaryText() const;
    // The month summary as drawn: elided with "…" where the row is too narrow.
    QString shownMonthSummary() const;
    QWidget* monthSummaryLabel() const;
    bool showsEmptyText() const;
    // The rows currently listed, in order.
    std::vector<InvoiceRecord> listedInvoices() const;

signals:
    // "Entwürfe aktualisieren" was pressed; a model refresh has been started.
    void refreshRequested();
    void selectedInvoiceChanged();

private:
    TimePoint now() const;
    void redraw();
    void presentDetailSheet();

    app::AppModel& model_;
    const Clock* clock_;
    InvoiceFilter filter_ = InvoiceFilter::all;
    std::optional<InvoiceRecord> selectedInvoice_;
    QPointer<InvoiceDetailSheet> detailSheet_;

    QLabel* subtitle_ = nullptr;
    BrandButton* refreshButton_ = nullptr;
    std::array<MiniStat*, 3> figures_{};
    ElidedText* monthSummary_ = nullptr;
    std::array<FilterChip*, 5> chips_{};
    ErrorBanner* banner_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
    InvoiceListItems* items_ = nullptr;
};

} // namespace ledra
