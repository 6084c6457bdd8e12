#pragma once

#include "Platform/Time.h"
#include "Storage/InvoiceRecords.h"

#include <QWidget>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListView;
class QStackedWidget;

namespace ledra {

class BrandButton;
class ErrorBanner;
class FilterChip;
class InvoiceListItems;
class MiniStat;

// The invoice list's filter; the chips follow this order.
enum class InvoiceFilter { all, drafts, open, paid, canceled };
inline constexpr std::array<InvoiceFilter, 5> allInvoiceFilters = {
    InvoiceFilter::all, InvoiceFilter::drafts, InvoiceFilter::open, InvoiceFilter::paid, InvoiceFilter::canceled};

// "Alle", "Entwürfe", "Offen", "Bezahlt", "Storniert".
QString invoiceFilterLabel(InvoiceFilter filter);

// One organisation of the suite's directory as the list needs it.
struct ListedOrganization {
    std::string id;
    std::string name;
    bool operator==(const ListedOrganization&) const = default;
};

// The application model's published state that the invoice list shows, as values.
struct InvoiceListData {
    std::vector<InvoiceRecord> drafts;            // newest created first
    std::vector<InvoiceRecord> finishedInvoices;  // newest created first
    std::vector<ListedOrganization> organizations;
    std::map<std::string, std::vector<InvoiceLineRecord>> linesByInvoice;
    std::optional<std::string> lastError;
};

// Status order of the list "Alle": cancelled and cancellation invoices left out; overdue
// final/sent first, then other final/sent, drafts, paid, anything else; within a rank the
// newest date first (issue date, else creation time, else the distant past), then id.
std::vector<InvoiceRecord> sortedForInvoiceList(const std::vector<InvoiceRecord>& invoices, TimePoint now);

// The figures the list shows, derived from the model's lists.
std::vector<InvoiceRecord> openInvoices(const InvoiceListData& data);
std::vector<InvoiceRecord> overdueInvoices(const InvoiceListData& data, TimePoint now);
std::vector<InvoiceRecord> paidThisYear(const InvoiceListData& data, TimePoint now);

// The invoices one filter lists.
std::vector<InvoiceRecord> filteredInvoices(const InvoiceListData& data, InvoiceFilter filter, TimePoint now);

// "Keine", "1 Rechnung", "3 Rechnungen".
QString countText(size_t count);

// The sorted, distinct de_DE month names of the issue dates, joined by " – "; "Alle" when
// no invoice has an issue date.
QString monthSummary(const InvoiceListData& data);

// The year, then " · " and the names of the first two organisations when there are any.
QString headerSubtitle(const InvoiceListData& data, TimePoint now);

// The name of the organisation that the URN's last "/" piece names, else that piece.
QString orgName(const InvoiceListData& data, const std::string& urn);

// The invoice list screen: header with the refresh button, three figures, the month
// summary and the filter chips, a failure banner, and the rows of the chosen filter.
// It shows the data it is given and reports what the user asks for through signals.
class InvoicesView : public QWidget {
    Q_OBJECT
public:
    // clock: the source of "now" for due texts, sorting and figures; null for the system clock.
    explicit InvoicesView(const Clock* clock = nullptr, QWidget* parent = nullptr);
    ~InvoicesView() override;

    // New model state: everything is derived and drawn again; the filter and the
    // selection stay.
    void setData(InvoiceListData data);
    const InvoiceListData& data() const { return data_; }

    InvoiceFilter filter() const { return filter_; }
    void setFilter(InvoiceFilter filter);

    // The invoice whose detail sheet is open (kept as it was when selected).
    const std::optional<InvoiceRecord>& selectedInvoice() const { return selectedInvoice_; }
    void selectInvoice(const InvoiceRecord& invoice);
    // The detail sheet closed.
    void clearSelection();

    // A new deep-link id of the model: opens that draft or invoice whatever the filter,
    // then asks the model to clear the id (deepLinkConsumed()), found or not. Returns
    // whether one was found.
    bool handleDeepLink(const std::optional<std::string>& invoiceID);

    // Parts, for the program and the tests.
    BrandButton* refreshButton() const { return refreshButton_; }
    const std::array<FilterChip*, 5>& chips() const { return chips_; }
    const std::array<MiniStat*, 3>& figures() const { return figures_; }
    QListView* list() const { return list_; }
    ErrorBanner* banner() const { return banner_; }
    QString subtitleText() const;
    QString monthSummaryText() const;
    bool showsEmptyText() const;
    // The rows currently listed, in order.
    std::vector<InvoiceRecord> listedInvoices() const;

signals:
    // "Entwürfe aktualisieren" was pressed: the owner awaits the model's refresh.
    void refreshRequested();
    void selectedInvoiceChanged();
    void deepLinkConsumed();
    // The user closed the failure banner.
    void errorDismissed();

private:
    TimePoint now() const;
    void redraw();

    const Clock* clock_;
    InvoiceListData data_;
    InvoiceFilter filter_ = InvoiceFilter::all;
    std::optional<InvoiceRecord> selectedInvoice_;

    QLabel* subtitle_ = nullptr;
    BrandButton* refreshButton_ = nullptr;
    std::array<MiniStat*, 3> figures_{};
    QLabel* monthSummary_ = nullptr;
    std::array<FilterChip*, 5> chips_{};
    ErrorBanner* banner_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListView* list_ = nullptr;
    InvoiceListItems* items_ = nullptr;
};

} // namespace ledra
