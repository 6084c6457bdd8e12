// An invoice database file and a suite container side by side, with the seller
// profile set and small readers of the graph's rows.
#pragma once

#include "Support/SuiteFixture.h"

#include "LedraSarvo/DraftRefreshService.h"
#include "LedraSarvo/InvoiceFinalizer.h"
#include "SarvoGraph/GraphReader.h"
#include "Storage/AppDatabase.h"
#include "Storage/InvoiceStore.h"
#include "Storage/SettingsStore.h"

#include <algorithm>

namespace ledra::testing {

inline TimePoint utc(const char* iso) { return *parseISO8601(iso); }

class LedraSarvoTest : public SuiteContainerTest {
protected:
    AppDatabase db = AppDatabase::makeOnDisk(folder.path() / "ledra.sqlite");
    InvoiceStore store{db};
    InvoiceFinalizer finalizer{db};

    DraftRefreshService refreshService() const {
        return DraftRefreshService(db, LedraSarvoContext(), Calendar::berlin());
    }

    void saveSellerProfile() const {
        SellerProfileRecord profile;
        profile.name = "Eva Muster";
        profile.addressJSON = R"({"lines":["Hauptstr. 1"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})";
        profile.contactEmail = "eva@example.de";
        profile.iban = "DE02120300000000202051";
        SettingsStore(db).saveSellerProfile(profile);
    }

    // Drafts of the organisation, oldest first.
    std::vector<InvoiceRecord> drafts(const std::string& orgId) const {
        std::vector<InvoiceRecord> result;
        for (auto& invoice : store.fetchAll(InvoiceState::draft)) {
            if (invoice.orgURN == SuiteFixtureBuilder::orgURN(orgId)) result.push_back(invoice);
        }
        return result;
    }

    // Rows of the core database, read outside the stores.
    std::vector<sql::Row> coreRows(const std::string& query, const sql::Params& params = {}) const {
        sql::Connection c((container / "core.sqlite").string(), sql::OpenMode::readOnly);
        return c.fetchAll(query, params);
    }

    int64_t coreCount(const std::string& query, const sql::Params& params = {}) const {
        sql::Connection c((container / "core.sqlite").string(), sql::OpenMode::readOnly);
        return c.fetchValue<int64_t>(query, params).value_or(-1);
    }

    std::optional<graph::Node> invoiceNode(const std::string& id) const {
        return graph::GraphReader().node(InvoiceFinalizer::invoiceURN(id));
    }
};

// Runs fn and returns the FinalizeError it throws; records a failure otherwise.
template <class F>
std::optional<FinalizeError> expectFinalizeError(F&& fn) {
    try {
        fn();
    } catch (const FinalizeError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "expected a FinalizeError, got " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected a FinalizeError";
    return std::nullopt;
}

} // namespace ledra::testing
