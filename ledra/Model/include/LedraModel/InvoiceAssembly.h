// Builds the complete invoice document of one stored invoice: seller and buyer from
// the snapshots the finaliser stored, else live from the seller profile, the
// organisation and its billing rule; lines priced anew; dates and payment terms with
// their fallbacks. Nothing is cached; every call reads the rows it needs.
//
// Threading: any thread; the database reads are synchronous on the caller's thread.
#pragma once

#include "Core/InvoiceDocument.h"
#include "LedraModel/SuiteAccess.h"
#include "Platform/Calendar.h"
#include "Platform/Time.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"

#include <map>
#include <string>
#include <vector>

namespace ledra::app {

// What the assembly reads besides the invoice's own rows.
struct AssemblyInputs {
    AppDatabase db;
    // The organisations a buyer without snapshot is resolved against.
    std::vector<OrgOption> organizations{};
    // The current time, taken once per document.
    TimePoint now{};
    // The user's calendar for the due date.
    Calendar calendar = Calendar::current();
};

namespace InvoiceAssembly {

// The document of the invoice with these lines (given without hidden lines, in
// position order). A cancellation invoice names the invoice it cancels (number and
// issue date) as its preceding invoice. Throws only database errors: of the
// seller-profile read, which happens when the invoice has no seller snapshot that
// decodes, and of a cancellation's read of the invoice it cancels.
InvoiceDocument makeDocument(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>& lines,
                             const AssemblyInputs& inputs);

// A real invoice for the template preview: the first draft with cached lines, else
// the first finished invoice when it has lines, else the renderer's sample invoice.
// Never fails.
InvoiceDocument previewDocument(const std::vector<InvoiceRecord>& drafts,
                                const std::vector<InvoiceRecord>& finishedInvoices,
                                const std::map<std::string, std::vector<InvoiceLineRecord>>& linesByInvoice,
                                const AssemblyInputs& inputs);

} // namespace InvoiceAssembly

} // namespace ledra::app
