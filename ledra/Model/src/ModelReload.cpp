/*
 * Builds one ModelReload from the database and the suite. The invoices are read and split into
 * drafts and finished invoices; organizations, engagement counts per organization, the unbilled
 * summary and the invoices' lines follow, each step preceded by a stop check. The first exception
 * ends the sequence, so the lists after it stay absent and its text becomes error. After a normal
 * end, each list is compared with the previous reload's. A copy is then kept in which lists this
 * reload did not reach take their previous values. storedDraftIDs is a separate read of the draft
 * ids with a fallback.
 */
#include "ModelReload.h"

#include "LedraModel/ModelTexts.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace ledra::app {

namespace {

// Newest first by creation time; invoices without one last. The order is found on
// the keys alone, so that a long list is not moved record by record while sorting.
void newestFirst(std::vector<InvoiceRecord>& invoices) {
    // order holds the indices 0..n-1; they are sorted, then each record is moved once into sorted.
    // Example: createdAt t2, none, t5 gives order 2, 0, 1.
    std::vector<std::size_t> order(invoices.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    std::stable_sort(order.begin(), order.end(), [&invoices](std::size_t a, std::size_t b) {
        const std::optional<TimePoint>& first = invoices[a].createdAt;
        const std::optional<TimePoint>& second = invoices[b].createdAt;
        if (first && second) {
            return *first > *second;
        }
        // At most one has a time here: a record with a time goes before one without. Two records
        // without a time compare equal, and stable_sort keeps their read order.
        return first.has_value() && !second.has_value();
    });
    std::vector<InvoiceRecord> sorted;
    sorted.reserve(invoices.size());
    for (const std::size_t index : order) {
        sorted.push_back(std::move(invoices[index]));
    }
    invoices = std::move(sorted);
}

template <class T>
bool differs(const std::optional<T>& now, const ModelLists* previous, std::optional<T> ModelLists::*list) {
    // An absent new list never counts as changed. A present one counts as changed when there is no
    // previous reload, the previous reload lacks that list, or its value is unequal.
    if (!now) {
        return false;
    }
    return !previous || !(previous->*list) || !(*(previous->*list) == *now);
}

// Ends the reload when the model goes.
void endIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw std::runtime_error(ModelTexts::reloadEndedAtQuit);
    }
}

} // namespace

std::set<std::string> storedDraftIDs(const AppDatabase& db, std::set<std::string> fallback) {
    // Any exception from the read, including one from preparing or stepping, returns the caller's
    // fallback set as passed.
    try {
        return db.reader()->read([](sql::Connection& connection) {
            std::set<std::string> ids;
            auto statement = connection.prepare("SELECT id FROM invoice WHERE state = 'draft'");
            while (statement.step()) {
                ids.insert(statement.row()[0].asText());
            }
            return ids;
        });
    } catch (const std::exception&) {
        return fallback;
    }
}

ModelReload reloadModelLists(const AppDatabase& db, const SuiteAccess& suite,
                             std::shared_ptr<const ModelLists> previous,
                             std::function<void(const std::string&)> skippedEntry, std::stop_token stop) {
    ModelReload reload;
    ModelLists& lists = reload.lists;
    const auto stopped = [&stop] { return stop.stop_requested(); };
    try {
        // Drafts and finished invoices from one read, with all their lines.
        db.reader()->read([&](sql::Connection& connection) {
            const sql::StopGuard guard(connection, stopped);
            std::vector<InvoiceRecord> drafts;
            std::vector<InvoiceRecord> finished;
            // Decoded as they are stepped, so that the stop also ends the decoding.
            auto statement = connection.prepare("SELECT * FROM invoice");
            while (statement.step()) {
                InvoiceRecord record = InvoiceRecord::fromRow(statement.row());
                (record.state == "draft" ? drafts : finished).push_back(std::move(record));
            }
            // Checked after stepping too, so a stop during the loop throws before drafts and
            // finishedInvoices are assigned and both stay absent.
            endIfStopped(stop);
            newestFirst(drafts);
            newestFirst(finished);
            lists.drafts = std::move(drafts);
            lists.finishedInvoices = std::move(finished);
        });

        endIfStopped(stop);
        lists.organizations = suite.organizations();

        // Counts all engagements, not just active ones, per organization. An engagement without
        // orgId is not counted, and an organization with no engagements gets no entry.
        std::map<std::string, int64_t> counts;
        for (const EngagementOption& engagement : suite.engagements(false)) {
            if (engagement.orgId) {
                ++counts[*engagement.orgId];
            }
        }
        lists.engagementCountByOrg = std::move(counts);

        endIfStopped(stop);
        const TimeEntryQueryResult entries = suite.timeEntries();
        // organizations is dereferenced because the earlier assignment has set it. Titles are
        // passed as a callback, so the summary decides whether to read them at all.
        lists.unbilledSummary = computeUnbilledSummary(
            entries.entries, [&suite]() { return suite.engagementTitles(); }, *lists.organizations,
            std::move(skippedEntry));

        endIfStopped(stop);
        lists.linesByInvoice = db.reader()->read([&](sql::Connection& connection) {
            const sql::StopGuard guard(connection, stopped);
            std::map<std::string, std::vector<InvoiceLineRecord>> lines;
            // Both invoice lists are set here, since the first read succeeded. Each known invoice
            // gets an entry first, so an invoice without lines maps to an empty vector.
            for (const auto* list : {&*lists.drafts, &*lists.finishedInvoices}) {
                for (const InvoiceRecord& record : *list) {
                    lines[record.id];
                }
            }
            // As InvoiceStore::fetchLines reads them: no tombstones, by position, then id.
            auto statement = connection.prepare("SELECT * FROM invoice_line WHERE origin != 'tombstone' "
                                                "ORDER BY invoice_id, position ASC, id ASC");
            while (statement.step()) {
                InvoiceLineRecord line = InvoiceLineRecord::fromRow(statement.row());
                auto found = lines.find(line.invoiceID);
                // A line whose invoice was not in the first read is dropped.
                if (found != lines.end()) {
                    found->second.push_back(std::move(line));
                }
            }
            return lines;
        });
    } catch (const std::exception& error) {
        reload.error = error.what();
    } catch (...) {
        reload.error = "Unbekannter Fehler.";
    }
    // The model is going: nothing compares with or keeps what was read.
    if (stop.stop_requested()) {
        // When the stop came after every read had finished, error is still empty and gets the quit
        // text; a failure text already set is kept.
        if (!reload.error) reload.error = ModelTexts::reloadEndedAtQuit;
        return reload;
    }

    const ModelLists* before = previous.get();
    // Compared with previous as passed in, before kept merges previous values into the copy.
    reload.changed = {
        .drafts = differs(lists.drafts, before, &ModelLists::drafts),
        .finishedInvoices = differs(lists.finishedInvoices, before, &ModelLists::finishedInvoices),
        .organizations = differs(lists.organizations, before, &ModelLists::organizations),
        .engagementCountByOrg = differs(lists.engagementCountByOrg, before, &ModelLists::engagementCountByOrg),
        .unbilledSummary = differs(lists.unbilledSummary, before, &ModelLists::unbilledSummary),
        .linesByInvoice = differs(lists.linesByInvoice, before, &ModelLists::linesByInvoice),
    };
    // The next reload compares with what the model holds after this one: a list this
    // reload did not reach keeps its previous value.
    auto kept = std::make_shared<ModelLists>(lists);
    if (before) {
        auto keepPrevious = [&](auto ModelLists::*list) {
            // Only absent lists are filled from before, so a list read now always wins. Without
            // before, kept holds just what this reload read.
            if (!(kept.get()->*list)) kept.get()->*list = before->*list;
        };
        keepPrevious(&ModelLists::drafts);
        keepPrevious(&ModelLists::finishedInvoices);
        keepPrevious(&ModelLists::organizations);
        keepPrevious(&ModelLists::engagementCountByOrg);
        keepPrevious(&ModelLists::unbilledSummary);
        keepPrevious(&ModelLists::linesByInvoice);
    }
    reload.kept = std::move(kept);
    return reload;
}

} // namespace ledra::app
