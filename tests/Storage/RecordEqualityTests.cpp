// Records of the invoice database compare texts under canonical equivalence;
// archived documents compare byte for byte.
#include "Storage/ArchiveStore.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceRecords.h"
#include "Storage/SettingsStore.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

// The same name, precomposed and decomposed, canonically equivalent under Unicode.
constexpr const char* composed = "M\u00FCller";
constexpr const char* decomposed = "Mu\u0308ller";

TEST(StorageRecords, TextsCompareUnderCanonicalEquivalence) {
    InvoiceRecord invoice;
    invoice.id = "i1";
    invoice.state = "draft";
    InvoiceRecord other = invoice;
    invoice.notes = composed;
    other.notes = decomposed;
    EXPECT_EQ(invoice, other);
    // An absent note differs from any present text.
    other.notes = std::nullopt;
    EXPECT_NE(invoice, other);
    other.notes = composed;
    other.netCents = 1;
    EXPECT_NE(invoice, other);

    InvoiceLineRecord line;
    line.id = "l1";
    InvoiceLineRecord otherLine = line;
    line.description = composed;
    otherLine.description = decomposed;
    EXPECT_EQ(line, otherLine);

    SellerProfileRecord seller;
    seller.name = composed;
    SellerProfileRecord otherSeller = seller;
    otherSeller.name = decomposed;
    EXPECT_EQ(seller, otherSeller);
    // "Mueller" is a different text, not an equivalent form, so the records differ.
    otherSeller.name = "Mueller";
    EXPECT_NE(seller, otherSeller);

    BillingRuleRecord rule;
    rule.orgURN = "org";
    BillingRuleRecord otherRule = rule;
    rule.billingName = composed;
    otherRule.billingName = decomposed;
    EXPECT_EQ(rule, otherRule);
}

TEST(StorageRecords, ArchivedDocumentsCompareByteForByte) {
    FinalDocumentRecord document;
    document.invoiceID = "i1";
    // Document contents compare as bytes, so the decomposed form counts as a change here.
    document.pdf = composed;
    document.xml = composed;
    FinalDocumentRecord other = document;
    EXPECT_EQ(document, other);
    other.pdf = decomposed;
    EXPECT_NE(document, other);
    other = document;
    other.xml = decomposed;
    EXPECT_NE(document, other);
    other = document;
    // Any other field, such as templateID, also makes the documents differ.
    other.templateID = "t";
    EXPECT_NE(document, other);
}

} // namespace
} // namespace ledra
