#pragma once

// The read-only views of the invoice database that ledra-mcp answers with: an
// invoice list, one invoice in detail and a text search, each as German Markdown.
// They show what the invoice rows hold; they never write.

#include "Platform/Calendar.h"
#include "Platform/Time.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

class InvoiceQueries {
public:
    explicit InvoiceQueries(AppDatabase database);

    // Every invoice, optionally only those in `state` (exact text) and those whose
    // number begins with "RE-<year>-" (ASCII case ignored); newest issue date first.
    std::string listMarkdown(const std::optional<std::string>& state, std::optional<int64_t> year) const;
    // One invoice by id, else by number.
    std::string detailMarkdown(const std::string& idOrNumber) const;
    // The longest search text in characters: far below the length SQLite allows
    // for a LIKE pattern.
    static constexpr std::size_t maxSearchQueryLength = 1000;

    // Invoices whose number, notes or buyer snapshot match "%" + `query` + "%" by
    // LIKE (ASCII case ignored): "%" and "_" inside the query are wildcards.
    std::string searchMarkdown(const std::string& query) const;

    std::vector<InvoiceRecord> fetchList(const std::optional<std::string>& state, std::optional<int64_t> year) const;
    std::optional<InvoiceRecord> fetchOne(const std::string& idOrNumber) const;
    std::vector<InvoiceLineRecord> fetchLinesForInvoice(const std::string& id) const;
    std::vector<InvoiceRecord> fetchSearch(const std::string& query) const;

    // Renderers; dates are shown in `calendar`'s zone.
    static std::string formatListRow(const InvoiceRecord& invoice, const Calendar& calendar);
    static std::string formatDetail(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>& lines,
                                    const Calendar& calendar);

    // Value formatters.
    static std::string orgTail(std::string_view orgURN);
    static std::string stateLabel(std::string_view state);
    static std::string formatDate(TimePoint time, const Calendar& calendar);
    static std::string formatQuantity(std::optional<int64_t> minutes, const std::optional<std::string>& unit);

private:
    AppDatabase db_;
};

} // namespace ledra
