/*
 * Exercises InvoiceStore against the database that the StoreTest fixture provides, checking
 * results both through the store's own fetch methods and through raw SQL via column and exec. The
 * tests cover column round trips and decoding failures, unique invoice numbers, the orderings of
 * draft, yearly and line lists, draft-only settings, state transitions with their time stamps, the
 * freezing of a final invoice on save, cascading removal, and the beleg record helpers. Raw exec
 * calls push rows into odd shapes that the store's API itself does not produce.
 */
#include "StoreFixture.h"

#include "Storage/InvoiceStore.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

using namespace testing_support;

class InvoiceStoreTest : public StoreTest {
protected:
    // Builds a final invoice on top of a draft created on 1 March, with fixed issue and
    // finalisation times and consistent money: 10000 net at 19 % gives 1900 tax, so gross is 11900
    // and the breakdown holds a single standard19 entry. Callers choose id and number; giving two
    // ids the same number hits the unique constraint.
    InvoiceRecord finalRecord(std::string id, std::string number) {
        InvoiceRecord r = draftRecord(std::move(id), at("2025-03-01 09:00:00.000"));
        r.state = "final";
        r.number = std::move(number);
        r.issueDate = at("2025-03-14 09:30:00.000");
        r.finalizedAt = at("2025-03-14 09:30:00.000");
        r.netCents = 10000;
        r.grossCents = 11900;
        r.taxBreakdownJSON = R"([{"baseCents":10000,"taxCents":1900,"treatment":"standard19"}])";
        return r;
    }

    // Bound to the fixture's db, so the store writes to the same database that column and exec
    // inspect.
    InvoiceStore store{db};
};

TEST_F(InvoiceStoreTest, RecordRoundTripsEveryColumnInItsStoredForm) {
    // Every optional column is set here, so any field that save or fetch dropped or converted
    // would break the equality check below.
    InvoiceRecord full = finalRecord("inv-1", "RE-2025-001");
    full.engagementURN = "urn:sarvo:engagement:web";
    full.typeCode = 384;
    full.deliveryStart = at("2025-02-01 00:00:00.000");
    full.deliveryEnd = at("2025-02-28 23:59:59.999");
    full.dueDate = at("2025-03-28 09:30:00.000");
    full.buyerSnapshotJSON = R"({"name":"Acme  GmbH"})"; // stored byte for byte
    full.sellerSnapshotJSON = "{ }";
    full.currencyCode = "EUR";
    full.paymentTermsDays = 14;
    // Empty notes must survive as empty text rather than becoming NULL; the raw column read below
    // checks that.
    full.notes = "";
    full.stornoOfInvoiceID = "inv-0";
    full.pdfPath = "/tmp/x.pdf";
    full.sentAt = at("2025-03-15 10:00:00.000");
    full.bundleLines = true;
    full.templateID = "classic";
    store.save(full);

    EXPECT_EQ(store.fetch("inv-1"), full);
    // The raw reads pin the stored forms: times as millisecond text and the flag as 1.
    EXPECT_EQ(column("SELECT delivery_end FROM invoice"), "2025-02-28 23:59:59.999");
    EXPECT_EQ(column("SELECT bundle_lines FROM invoice"), "1");
    EXPECT_EQ(column("SELECT notes FROM invoice"), "");
    // An unknown id yields nullopt rather than an error.
    EXPECT_EQ(store.fetch("nope"), std::nullopt);

    // Sub-millisecond parts are not kept.
    InvoiceRecord draft = draftRecord("inv-2", at("2025-03-01 09:00:00.000") + std::chrono::microseconds(1500));
    // The creation time is 1500 µs past the second; the stored text ends in .001, so the remaining
    // 500 µs are cut off, not rounded up to .002, and the record read back no longer equals the
    // one saved.
    store.save(draft);
    const auto readBack = store.fetch("inv-2");
    ASSERT_TRUE(readBack);
    EXPECT_NE(*readBack, draft);
    EXPECT_EQ(formatStoredTime(*readBack->createdAt), "2025-03-01 09:00:00.001");

    // A whole-record save clears what the record leaves absent; any non-zero flag is true.
    draft = *readBack;
    draft.templateID = "modern";
    store.save(draft);
    // Clearing templateID and saving again must write NULL, which shows that save writes every
    // column, not just the ones set.
    draft.templateID = std::nullopt;
    store.save(draft);
    EXPECT_EQ(column("SELECT template_id FROM invoice WHERE id = 'inv-2'"), std::nullopt);
    // A 2 can only come from raw SQL; fetch decodes it as true and the next save writes it back as
    // 1.
    exec("UPDATE invoice SET bundle_lines = 2 WHERE id = 'inv-2'");
    auto flagged = store.fetch("inv-2");
    EXPECT_TRUE(flagged->bundleLines);
    store.save(*flagged);
    EXPECT_EQ(column("SELECT bundle_lines FROM invoice WHERE id = 'inv-2'"), "1");
}

TEST_F(InvoiceStoreTest, RowsThatCannotBeDecodedFailTheFetch) {
    store.save(draftRecord("inv"));
    // An unparsable time stamp makes decoding the row throw instead of yielding a record with a
    // missing date.
    exec("UPDATE invoice SET created_at = 'yesterday' WHERE id = 'inv'");
    EXPECT_THROW(store.fetch("inv"), sql::SqlError);

    store.save(draftRecord("inv-2"));
    // A line with a NULL invoice_id cannot be decoded into an InvoiceLineRecord, so fetchAll
    // throws for the whole table.
    exec("INSERT INTO invoice_line (id, invoice_id, origin) VALUES ('orphan', NULL, 'user')");
    EXPECT_THROW(db.reader()->read([](sql::Connection& c) { return InvoiceLineRecord::fetchAll(c); }), sql::SqlError);
}

TEST_F(InvoiceStoreTest, NumbersAreUniqueButDraftsWithoutNumberCoexist) {
    store.save(draftRecord("d1"));
    store.save(draftRecord("d2"));
    store.save(finalRecord("f1", "RE-2025-001"));
    try {
        // Both drafts were saved without a number and did not collide; only this second use of
        // RE-2025-001 is refused, with the constraint result code, and nothing of f2 is stored.
        store.save(finalRecord("f2", "RE-2025-001"));
        FAIL() << "duplicate number stored";
    } catch (const sql::SqlError& e) {
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::constraint);
    }
    EXPECT_EQ(store.fetch("f2"), std::nullopt);
    EXPECT_EQ(store.fetchAll(InvoiceState::draft).size(), 2u);
}

TEST_F(InvoiceStoreTest, ListsOrderAsTheScreensNeedThem) {
    // Drafts list newest creation first; the draft saved without a creation time sorts after every
    // dated one.
    store.save(draftRecord("old", at("2025-01-01 08:00:00.000")));
    store.save(draftRecord("undated"));
    store.save(draftRecord("new", at("2025-03-01 08:00:00.000")));
    store.save(draftRecord("mid", at("2025-02-01 08:00:00.000")));
    std::vector<std::string> ids;
    for (const auto& r : store.fetchAll(InvoiceState::draft))
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old", "undated"}));

    // All three final records share 2025 issue and finalisation dates, yet b, numbered
    // RE-2024-099, is left out of the 2025 list, and c precedes a in ascending number order.
    store.save(finalRecord("a", "RE-2025-010"));
    store.save(finalRecord("b", "RE-2024-099"));
    store.save(finalRecord("c", "RE-2025-001"));
    ids.clear();
    for (const auto& r : store.fetchAll(int64_t{2025}))
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a"}));

    // Two user lines share position 2, so l-b before l-c shows that the id breaks ties; fetchLines
    // leaves out the tombstone, while fetchAllLines puts it, having no position, ahead of all
    // others.
    insert(lineRecord("l-b", "new", "user", 2, 60, 100, "standard19"));
    insert(lineRecord("l-t", "new", "tombstone", std::nullopt, 60, 100, "standard19"));
    insert(lineRecord("l-a", "new", "auto", 1, 60, 100, "standard19"));
    insert(lineRecord("l-c", "new", "user", 2, 60, 100, "standard19"));
    ids.clear();
    for (const auto& l : store.fetchLines("new"))
        ids.push_back(l.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"l-a", "l-b", "l-c"}));
    ids.clear();
    for (const auto& l : store.fetchAllLines("new"))
        ids.push_back(l.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"l-t", "l-a", "l-b", "l-c"}));
}

TEST_F(InvoiceStoreTest, DraftSettingsChangeOnlyDrafts) {
    store.save(draftRecord("d"));
    store.save(finalRecord("f", "RE-2025-001"));

    store.setBundleLines("d", true);
    store.setTemplate("d", std::string("classic"));
    EXPECT_TRUE(store.fetch("d")->bundleLines);
    EXPECT_EQ(store.fetch("d")->templateID, "classic");
    store.setTemplate("d", std::nullopt);
    EXPECT_EQ(column("SELECT template_id FROM invoice WHERE id = 'd'"), std::nullopt);

    // Both setters must leave the final invoice exactly as it was, and unknown ids are ignored
    // rather than reported.
    const InvoiceRecord before = *store.fetch("f");
    store.setBundleLines("f", true);
    store.setTemplate("f", std::string("classic"));
    EXPECT_EQ(store.fetch("f"), before);
    EXPECT_NO_THROW(store.setBundleLines("missing", true));
    EXPECT_NO_THROW(store.setTemplate("missing", std::nullopt));
}

TEST_F(InvoiceStoreTest, TransitionSetsTheStateAndItsTimeStamp) {
    store.save(draftRecord("d"));
    const TimePoint t1 = at("2025-04-01 10:00:00.000");
    // Each transition stamps its own column: final sets finalizedAt, and sent then sets sentAt
    // while leaving finalizedAt as it was.
    store.transition("d", InvoiceState::final, t1);
    EXPECT_EQ(store.fetch("d")->state, "final");
    EXPECT_EQ(store.fetch("d")->finalizedAt, t1);

    const TimePoint t2 = at("2025-04-02 10:00:00.000");
    store.transition("d", InvoiceState::sent, t2);
    const auto sent = store.fetch("d");
    EXPECT_EQ(sent->state, "sent");
    EXPECT_EQ(sent->sentAt, t2);
    EXPECT_EQ(sent->finalizedAt, t1);

    store.transition("d", InvoiceState::paid, t2);
    const InvoiceRecord paid = *store.fetch("d");
    // paid is terminal: every target, paid itself included, is refused, and the record stays
    // unchanged.
    for (InvoiceState target : allInvoiceStates) {
        EXPECT_THROW(store.transition("d", target, t2), InvoiceStateError) << rawValue(target);
    }
    EXPECT_EQ(store.fetch("d"), paid);
}

TEST_F(InvoiceStoreTest, TransitionRefusals) {
    try {
        store.transition("ghost", InvoiceState::final, at("2025-04-01 10:00:00.000"));
        FAIL();
    } catch (const InvoiceStoreError& e) {
        // A missing invoice is reported as notFound carrying the requested id.
        EXPECT_EQ(e, InvoiceStoreError::notFound("ghost"));
    }

    store.save(draftRecord("odd"));
    // The capitalised 'Draft' is not a state text the store recognises, so transition reports it
    // verbatim as unknownState instead of treating it as draft.
    exec("UPDATE invoice SET state = 'Draft' WHERE id = 'odd'");
    try {
        store.transition("odd", InvoiceState::final, at("2025-04-01 10:00:00.000"));
        FAIL();
    } catch (const InvoiceStoreError& e) {
        EXPECT_EQ(e, InvoiceStoreError::unknownState("Draft"));
    }

    // No state may go back to draft.
    store.save(draftRecord("d"));
    // Even draft to draft is refused as a state error.
    EXPECT_THROW(store.transition("d", InvoiceState::draft, at("2025-04-01 10:00:00.000")), InvoiceStateError);
    store.save(finalRecord("f", "RE-2025-001"));
    try {
        store.transition("f", InvoiceState::draft, at("2025-04-01 10:00:00.000"));
        FAIL();
    } catch (const InvoiceStateError& e) {
        // The error carries the current state first and the requested one second.
        EXPECT_EQ(e, InvoiceStateError(InvoiceState::final, InvoiceState::draft));
    }
    EXPECT_EQ(store.fetch("f")->state, "final");
}

TEST_F(InvoiceStoreTest, SaveKeepsAFinalisedInvoiceFrozen) {
    const InvoiceRecord final = finalRecord("f", "RE-2025-001");
    InvoiceRecord draft = final;
    draft.state = "draft";
    store.save(draft);
    // The line is added while the invoice is still a draft, because lines of a final invoice are
    // refused; the final save after it must leave this line attached.
    insert(lineRecord("l1", "f", "auto", 1, 60, 10000, "standard19"));
    store.save(final);
    // The rowid is captured so the end of the test can prove that every later save updated the row
    // in place.
    const auto rowid = column("SELECT rowid FROM invoice WHERE id = 'f'");
    store.save(final); // unchanged content passes

    InvoiceRecord backToDraft = final;
    backToDraft.state = "draft";
    try {
        store.save(backToDraft);
        FAIL() << "a final invoice went back to draft";
    } catch (const InvoiceStateError& e) {
        EXPECT_EQ(e, InvoiceStateError(InvoiceState::final, InvoiceState::draft));
    }

    InvoiceRecord edited = final;
    edited.notes = ""; // NULL -> empty text is a change
    try {
        store.save(edited);
        FAIL() << "frozen column changed";
    } catch (const InvoiceStoreError& e) {
        // A changed frozen column is reported as immutable with the invoice id, whereas a backward
        // state move fails with InvoiceStateError.
        EXPECT_EQ(e, InvoiceStoreError::immutable("f"));
    }
    edited = final;
    edited.grossCents += 1;
    EXPECT_THROW(store.save(edited), InvoiceStoreError);
    // The refused saves left the stored record equal to the first final save.
    EXPECT_EQ(store.fetch("f"), final);

    // The state may move along the transitions, and the unfrozen columns may change.
    InvoiceRecord sent = final;
    sent.state = "sent";
    sent.sentAt = at("2025-03-20 12:00:00.000");
    sent.templateID = "classic";
    sent.pdfPath = "/exports/RE-2025-001.pdf";
    // This one save changes state, sentAt, templateID and pdfPath together and must store all of
    // them.
    store.save(sent);
    EXPECT_EQ(store.fetch("f"), sent);

    InvoiceRecord paid = sent;
    paid.state = "paid";
    store.save(paid);
    InvoiceRecord backwards = paid;
    backwards.state = "sent";
    // paid to sent goes backwards and is refused as a state error, leaving the paid record in
    // place.
    EXPECT_THROW(store.save(backwards), InvoiceStateError);
    EXPECT_EQ(store.fetch("f"), paid);
    // Every save updated the row in place; none deleted and re-inserted it.
    EXPECT_EQ(column("SELECT rowid FROM invoice WHERE id = 'f'"), rowid);
    // Since remove cascades to lines, l1 still being attached is further proof that no save
    // deleted the row.
    EXPECT_EQ(column("SELECT group_concat(id) FROM invoice_line WHERE invoice_id = 'f'"), "l1");
}

TEST_F(InvoiceStoreTest, RemoveCascadesForDraftsAndIsRefusedForFinalInvoices) {
    store.save(draftRecord("d"));
    insert(lineRecord("l1", "d", "auto", 1, 60, 100, "standard19"));
    exec("INSERT INTO invoice_beleg (id, invoice_id, kind) VALUES ('b1', 'd', 'receipt')");
    // Removing a draft takes its line and beleg rows with it; removing it a second time does
    // nothing.
    store.remove("d");
    EXPECT_EQ(store.fetch("d"), std::nullopt);
    EXPECT_EQ(column("SELECT count(*) FROM invoice_line"), "0");
    EXPECT_EQ(column("SELECT count(*) FROM invoice_beleg"), "0");
    EXPECT_NO_THROW(store.remove("d"));

    store.save(finalRecord("f", "RE-2025-001"));
    try {
        store.remove("f");
        FAIL();
    } catch (const sql::SqlError& e) {
        // For a final invoice the refusal surfaces from the database as a constraint error with
        // this message, not as an InvoiceStoreError.
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::constraint);
        EXPECT_EQ(e.message(), "invoice is immutable");
    }
    EXPECT_TRUE(store.fetch("f"));
}

TEST_F(InvoiceStoreTest, BelegRecordsRoundTrip) {
    store.save(draftRecord("d"));
    const InvoiceBelegRecord beleg{"b1", "d", "recap", "urn:sarvo:meeting:1", std::nullopt};
    // Beleg records are written and read through their own static helpers inside writer and reader
    // calls; deleteOne reports whether a row was removed, so the second call returns false.
    db.writer()->write([&](sql::Connection& c) { beleg.save(c); });
    EXPECT_EQ(db.reader()->read([](sql::Connection& c) { return InvoiceBelegRecord::fetchOne(c, "b1"); }), beleg);
    EXPECT_TRUE(db.writer()->write([](sql::Connection& c) { return InvoiceBelegRecord::deleteOne(c, "b1"); }));
    EXPECT_FALSE(db.writer()->write([](sql::Connection& c) { return InvoiceBelegRecord::deleteOne(c, "b1"); }));
}

} // namespace
} // namespace ledra
