/*
 * Tests BillingRuleStore and SettingsStore against the fixture database. Billing rules are keyed
 * by the exact org URN. rule() falls back to BillingRuleRecord::defaultRule without writing, save
 * replaces one row per URN, and rules() reads several at once. moveToLowerCaseKeys folds rows with
 * capitalised keys into their lower-case key. A read-only handle can read but not save. The seller
 * profile is a single row under id 1, and each save replaces it.
 */
#include "StoreFixture.h"

#include "Storage/BillingRuleStore.h"
#include "Storage/SettingsStore.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

using namespace testing_support;

class BillingRuleStoreTest : public StoreTest {
protected:
    BillingRuleStore rules{db};
};

TEST_F(BillingRuleStoreTest, ACustomerWithoutRowGetsTheColumnDefaultsWithoutAWrite) {
    // The count of zero afterwards shows that the fallback is built in memory and no row is
    // inserted.
    const BillingRuleRecord fallback = rules.rule("urn:sarvo:org:acme");
    EXPECT_EQ(fallback, BillingRuleRecord::defaultRule("urn:sarvo:org:acme"));
    EXPECT_EQ(column("SELECT count(*) FROM billing_rule"), "0");

    // The fallback equals what the table itself fills in for a bare row.
    exec("INSERT INTO billing_rule (org_urn) VALUES ('urn:sarvo:org:bare')");
    // A row holding only its key takes every other field from the column defaults, and these must
    // match defaultRule field by field.
    EXPECT_EQ(rules.rule("urn:sarvo:org:bare"), BillingRuleRecord::defaultRule("urn:sarvo:org:bare"));

    // Saving the fallback creates acme's row, so the table now holds both acme and bare.
    rules.save(fallback);
    EXPECT_EQ(rules.rule("urn:sarvo:org:acme"), fallback);
    EXPECT_EQ(column("SELECT count(*) FROM billing_rule"), "2");
}

TEST_F(BillingRuleStoreTest, SaveRoundTripsEveryFieldAndTouchesOnlyItsRow) {
    // Every field differs from the defaults. The buyer email is an empty string, which must come
    // back as an empty string and not as NULL.
    BillingRuleRecord acme{"urn:sarvo:org:acme",
                           "monthly",
                           "perClient",
                           "perEntry",
                           "reverseCharge13b",
                           30,
                           "PO-4711",
                           "",
                           "zugferd+xrechnung",
                           15,
                           "sideways",
                           R"({"lines":["Hauptstr. 1"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})",
                           "DE123456789",
                           "Acme Deutschland GmbH"};
    const BillingRuleRecord other = BillingRuleRecord::defaultRule("urn:sarvo:org:other");
    // other is saved first so the later saves of acme can be shown to leave it alone.
    rules.save(other);
    rules.save(acme);
    EXPECT_EQ(rules.rule("urn:sarvo:org:acme"), acme);
    EXPECT_EQ(column("SELECT buyer_email FROM billing_rule WHERE org_urn = 'urn:sarvo:org:acme'"), "");

    // Clearing optional fields and saving again must write NULL over the old values, so save
    // replaces the whole row instead of merging.
    acme.grouping = "perEngagement";
    acme.buyerReference = std::nullopt;
    acme.billingName = std::nullopt;
    rules.save(acme);
    EXPECT_EQ(rules.rule("urn:sarvo:org:acme"), acme);
    EXPECT_EQ(column("SELECT buyer_reference FROM billing_rule WHERE org_urn = 'urn:sarvo:org:acme'"), std::nullopt);
    EXPECT_EQ(rules.rule("urn:sarvo:org:other"), other);

    // URNs that differ in letter case are different customers.
    EXPECT_EQ(rules.rule("urn:sarvo:org:ACME"), BillingRuleRecord::defaultRule("urn:sarvo:org:ACME"));

    // Several customers at once: each as rule() gives it.
    const std::map<std::string, BillingRuleRecord> several = {
        {"urn:sarvo:org:ACME", BillingRuleRecord::defaultRule("urn:sarvo:org:ACME")},
        {"urn:sarvo:org:acme", acme},
        {"urn:sarvo:org:other", other}};
    // rules() returns a map keyed by each URN exactly as asked, with defaults for URNs that have
    // no row; an empty request gives an empty map.
    EXPECT_EQ(rules.rules({"urn:sarvo:org:acme", "urn:sarvo:org:ACME", "urn:sarvo:org:other"}), several);
    EXPECT_TRUE(rules.rules({}).empty());
}

TEST_F(BillingRuleStoreTest, RulesUnderOtherLetterCaseMoveToTheLowerCaseKeyLosingNothing) {
    // The return value is the number of capitalised rows moved.
    EXPECT_EQ(rules.moveToLowerCaseKeys(), 0) << "an empty table";
    // Saved by the rule sheet under the directory's spelling of the id ...
    BillingRuleRecord edited = BillingRuleRecord::defaultRule("sarvo:core/org/ACME");
    edited.exportFormat = "xrechnung";
    edited.paymentTermsDays = 30;
    edited.vatId = "DE123456789";
    edited.grouping = "perEngagement";
    rules.save(edited);
    // ... while the billing-mode switch wrote the lower-case key.
    BillingRuleRecord grouped = BillingRuleRecord::defaultRule("sarvo:core/org/acme");
    grouped.grouping = "perClient";
    rules.save(grouped);
    // A customer whose only rule has capitals, and one already in lower case.
    BillingRuleRecord only = BillingRuleRecord::defaultRule("sarvo:core/org/ÄrzteNord");
    only.billingName = "Ärzte Nord eG";
    rules.save(only);
    const BillingRuleRecord plain = BillingRuleRecord::defaultRule("sarvo:core/org/zeta");
    rules.save(plain);

    // Two rows carry capitals. ACME merges into the existing lower-case row: that row keeps its
    // grouping perClient and takes the other edited fields from the capitalised row. ÄrzteNord has
    // no lower-case twin and is only renamed, with the Ä lowered to ä, so lower-casing covers
    // non-ASCII letters.
    EXPECT_EQ(rules.moveToLowerCaseKeys(), 2);
    BillingRuleRecord expected = edited;
    expected.orgURN = "sarvo:core/org/acme";
    expected.grouping = "perClient";
    EXPECT_EQ(rules.rule("sarvo:core/org/acme"), expected);
    only.orgURN = "sarvo:core/org/ärztenord";
    EXPECT_EQ(rules.rule("sarvo:core/org/ärztenord"), only);
    EXPECT_EQ(rules.rule("sarvo:core/org/zeta"), plain);
    // Three rows remain (acme, ärztenord and zeta), and no row is left under the capitalised key.
    EXPECT_EQ(column("SELECT count(*) FROM billing_rule"), "3");
    EXPECT_EQ(column("SELECT count(*) FROM billing_rule WHERE org_urn = 'sarvo:core/org/ACME'"), "0");
    // A second run finds nothing left to move.
    EXPECT_EQ(rules.moveToLowerCaseKeys(), 0) << "moved once";
}

TEST_F(BillingRuleStoreTest, AReadOnlyHandleReadsButRefusesSaves) {
    rules.save(BillingRuleRecord::defaultRule("urn:sarvo:org:acme"));
    // A second store over a read-only open of the same file the fixture writes to.
    const BillingRuleStore readOnly{AppDatabase::makeReadOnly(dir.path() / "ledra.sqlite")};
    EXPECT_EQ(readOnly.rule("urn:sarvo:org:acme"), BillingRuleRecord::defaultRule("urn:sarvo:org:acme"));
    BillingRuleRecord changed = BillingRuleRecord::defaultRule("urn:sarvo:org:acme");
    changed.paymentTermsDays = 60;
    try {
        readOnly.save(changed);
        FAIL();
    } catch (const sql::SqlError& e) {
        // The write fails with the read-only result code, and the writable store still sees the
        // default 14 days.
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::readOnly);
    }
    EXPECT_EQ(rules.rule("urn:sarvo:org:acme").paymentTermsDays, 14);
}

class SettingsStoreTest : public StoreTest {
protected:
    SettingsStore settings{db};
};

TEST_F(SettingsStoreTest, SellerProfileRoundTripsUnderIdOne) {
    EXPECT_EQ(settings.sellerProfile(), std::nullopt);

    // The id 7 given here is not used for storage. The profile is written to row 1, as the read
    // below shows.
    SellerProfileRecord profile{7,
                                "Erika Muster",
                                R"({"lines":["Weg 2"],"postalCode":"80331","city":"München","countryCode":"DE"})",
                                "143/123/45678",
                                "DE987654321",
                                "erika@example.de",
                                "+49 89 123456",
                                "DE02120300000000202051",
                                "BYLADEM1001",
                                "Testbank",
                                true,
                                21,
                                "/home/erika/logo.png"};
    settings.saveSellerProfile(profile);
    EXPECT_EQ(profile.id, 7); // the caller's record is not changed

    SellerProfileRecord expected = profile;
    expected.id = 1;
    EXPECT_EQ(settings.sellerProfile(), expected);
    // The boolean is stored as the integer 1.
    EXPECT_EQ(column("SELECT is_kleinunternehmer FROM seller_profile"), "1");

    // A second save replaces every field; absent ones become NULL.
    SellerProfileRecord sparse;
    sparse.name = "Erika Muster";
    sparse.defaultPaymentTermsDays = 14;
    settings.saveSellerProfile(sparse);
    EXPECT_EQ(column("SELECT count(*) FROM seller_profile"), "1");
    EXPECT_EQ(column("SELECT iban FROM seller_profile"), std::nullopt);
    // Fields absent from the sparse record come back as NULL or 0, so nothing survives from the
    // first save.
    EXPECT_EQ(column("SELECT is_kleinunternehmer FROM seller_profile"), "0");
    const auto read = settings.sellerProfile();
    EXPECT_EQ(read, sparse);

    // Read, saved back unchanged, read again: equal.
    settings.saveSellerProfile(*read);
    EXPECT_EQ(settings.sellerProfile(), read);

    // Any nonzero integer reads back as true, not only 1.
    exec("UPDATE seller_profile SET is_kleinunternehmer = 5");
    EXPECT_TRUE(settings.sellerProfile()->isKleinunternehmer);
}

} // namespace
} // namespace ledra
