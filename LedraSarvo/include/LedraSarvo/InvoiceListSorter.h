// The order of the invoice list: overdue, open, drafts, paid, then unknown states;
// newest first within a rank, then by id. Cancelled and cancellation invoices are left out.
#pragma once

#include "Platform/Time.h"
#include "Storage/InvoiceRecords.h"

#include <vector>

namespace ledra::InvoiceListSorter {

// The shown invoices in list order at `now`; the input is not changed.
std::vector<InvoiceRecord> sorted(const std::vector<InvoiceRecord>& invoices, TimePoint now);

} // namespace ledra::InvoiceListSorter
