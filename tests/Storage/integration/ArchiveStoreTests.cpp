/*
 * Exercises ArchiveStore against the database of the StoreTest fixture, where each test begins
 * with one final invoice "inv" saved through InvoiceStore. A PDF full of NUL and high bytes and a
 * small XML are stored, then fetched back and compared field by field. The digests are checked
 * against the external sha256sum tool. A second store for the same invoice must throw ArchiveError
 * and leave the row as it was, and the database itself rejects a direct UPDATE of the archived
 * row. An unknown invoice id fails on the foreign key from final_documents to invoice.
 */
#include "StoreFixture.h"

#include "Storage/ArchiveStore.h"
#include "Storage/InvoiceStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace ledra {
namespace {

using namespace testing_support;

// Runs the external sha256sum tool through a shell pipe and keeps the first 64 characters of its
// output. Those characters are the hex digest that comes before the file name. Only up to 255
// bytes are read, which is enough for the digest.
std::string runSha256sum(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    char buffer[256] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    return std::string(buffer, n).substr(0, 64);
}

class ArchiveStoreTest : public StoreTest {
protected:
    void SetUp() override {
        // final_documents.invoice_id references invoice, so each test needs an existing invoice
        // row before it can store anything.
        InvoiceRecord r = draftRecord("inv");
        r.state = "final";
        r.number = "RE-2025-001";
        InvoiceStore(db).save(r);
    }

    // Bytes with NUL and high bytes, as in a real PDF.
    const std::string pdf = std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 15) + std::string(1, '\0')
                            + std::string("stream\x00\xFF", 8) + std::string(70000, 'x') + "%%EOF\n";
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rsm:CrossIndustryInvoice/>";
    const TimePoint now = at("2025-03-14 09:30:12.345");
    ArchiveStore archive{db};
};

TEST_F(ArchiveStoreTest, StoresExactBytesWithDigestsThatSha256sumConfirms) {
    EXPECT_FALSE(archive.hasArchive("inv"));
    EXPECT_EQ(archive.fetch("inv"), std::nullopt);

    archive.store("inv", pdf, xml, std::string("classic"), std::string("zugferd-en16931"), std::string("1.4.2"), now);

    ASSERT_TRUE(archive.hasArchive("inv"));
    const auto record = archive.fetch("inv");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (FinalDocumentRecord{"inv", pdf, xml, ArchiveStore::sha256Hex(pdf), ArchiveStore::sha256Hex(xml),
                                            "classic", "zugferd-en16931", "1.4.2", now}));
    // A type of blob shows that the PDF is bound as bytes rather than text, so the embedded NUL
    // and the bytes after it are kept.
    EXPECT_EQ(column("SELECT typeof(pdf) FROM final_documents"), "blob");
    // created_at is stored as text with millisecond precision, the same value that at() parsed for
    // now.
    EXPECT_EQ(column("SELECT created_at FROM final_documents"), "2025-03-14 09:30:12.345");

    // Written back out, the stored bytes hash to the stored digests.
    const auto pdfFile = dir.path() / "RE-2025-001.pdf";
    const auto xmlFile = dir.path() / "factur-x.xml";
    std::ofstream(pdfFile, std::ios::binary) << record->pdf;
    std::ofstream(xmlFile, std::ios::binary) << *record->xml;
    EXPECT_EQ(runSha256sum(pdfFile), record->pdfSHA256);
    EXPECT_EQ(runSha256sum(xmlFile), record->xmlSHA256);
    // The digest is lower-case hex, 64 characters for the 32 bytes of SHA-256.
    EXPECT_EQ(record->pdfSHA256.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(record->pdfSHA256.size(), 64u);
}

TEST_F(ArchiveStoreTest, ASecondWriteIsRefusedAndChangesNothing) {
    archive.store("inv", pdf, xml, std::nullopt, std::nullopt, std::nullopt, now);
    const auto first = archive.fetch("inv");

    try {
        archive.store("inv", "%PDF-other", std::nullopt, std::string("modern"), std::nullopt, std::nullopt,
                      now + std::chrono::hours(1));
        FAIL() << "second archive accepted";
    } catch (const ArchiveError& e) {
        // The thrown error equals the one alreadyArchived builds for the same id, and it carries
        // that id.
        EXPECT_EQ(e, ArchiveError::alreadyArchived("inv"));
        EXPECT_EQ(e.invoiceID(), "inv");
    }
    EXPECT_EQ(archive.fetch("inv"), first);
    EXPECT_EQ(column("SELECT count(*) FROM final_documents"), "1");

    // Nor can the row be changed or removed behind the store's back.
    try {
        // This bypasses ArchiveStore entirely, yet the database refuses the change with its own
        // message, so the rule holds for any writer of the file.
        exec("UPDATE final_documents SET pdf_sha256 = 'x'");
        FAIL();
    } catch (const sql::SqlError& e) {
        EXPECT_EQ(e.message(), "final_documents ist unveränderlich (GoBD)");
    }
    EXPECT_EQ(archive.fetch("inv"), first);
}

TEST_F(ArchiveStoreTest, WithoutXmlBothXmlColumnsStayNull) {
    archive.store("inv", pdf, std::nullopt, std::nullopt, std::nullopt, std::nullopt, now);
    const auto record = archive.fetch("inv");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->xml, std::nullopt);
    EXPECT_EQ(record->xmlSHA256, std::nullopt);
    EXPECT_EQ(record->templateID, std::nullopt);
    EXPECT_EQ(column("SELECT xml IS NULL AND xml_sha256 IS NULL FROM final_documents"), "1");
}

TEST_F(ArchiveStoreTest, UnknownInvoiceFailsWithTheForeignKeyError) {
    try {
        archive.store("ghost", pdf, xml, std::nullopt, std::nullopt, std::nullopt, now);
        FAIL();
    } catch (const sql::SqlError& e) {
        // Only the primary code is checked: a constraint failure, here from the foreign key to a
        // missing invoice.
        EXPECT_EQ(e.primaryCode(), sql::ResultCode::constraint);
    }
    EXPECT_FALSE(archive.hasArchive("ghost"));
}

TEST(ArchiveDigest, KnownVectors) {
    // Standard SHA-256 test vectors for the empty input and for "abc".
    EXPECT_EQ(ArchiveStore::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ArchiveStore::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace ledra
