// The model's reload after a draft refresh, done off the GUI thread: every list is
// read, grouped and summed on a worker, compared there with the previous reload,
// and only finished values are handed to the GUI thread.
#pragma once

#include "LedraModel/SuiteAccess.h"
#include "LedraModel/UnbilledSummary.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceRecords.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace ledra::app {

// The model's lists as one reload read them. A list stays absent when the reload
// failed before it; the lists are read in declaration order.
struct ModelLists {
    std::optional<std::vector<InvoiceRecord>> drafts;
    std::optional<std::vector<InvoiceRecord>> finishedInvoices;
    std::optional<std::vector<OrgOption>> organizations;
    std::optional<std::map<std::string, int64_t>> engagementCountByOrg;
    std::optional<UnbilledSummary> unbilledSummary;
    std::optional<std::map<std::string, std::vector<InvoiceLineRecord>>> linesByInvoice;
};

// One reload: the lists, which of them differ from the previous reload, the
// failure that ended it early, and the read lists kept for the next comparison.
struct ModelReload {
    ModelLists lists;
    struct Changed {
        bool drafts = false;
        bool finishedInvoices = false;
        bool organizations = false;
        bool engagementCountByOrg = false;
        bool unbilledSummary = false;
        bool linesByInvoice = false;
    } changed;
    std::optional<std::string> error;
    std::shared_ptr<const ModelLists> kept;
};

// Reads every list (drafts and finished invoices newest first, one read of all
// their lines), compares each with `previous` (absent: all changed) and keeps a
// copy for the next reload. Runs on a worker thread; never throws: the first
// failure ends the reload with its text. `skippedEntry` gets the URN of an entry
// the unbilled summary leaves out. Once `stop` is requested (the model goes) the
// reload ends early, also inside a read, with an error nobody shows: it only reads.
ModelReload reloadModelLists(const AppDatabase& db, const SuiteAccess& suite,
                             std::shared_ptr<const ModelLists> previous,
                             std::function<void(const std::string&)> skippedEntry, std::stop_token stop = {});

// The ids of the stored drafts; `fallback` when they cannot be read.
std::set<std::string> storedDraftIDs(const AppDatabase& db, std::set<std::string> fallback);

} // namespace ledra::app
