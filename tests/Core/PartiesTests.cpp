/*
 * Tests JSON encoding, decoding, equality and hashing of Seller, Buyer and PostalAddress, using
 * the full and minimal fixture records. keysOf reads an ordered_json object's key order. That lets
 * the tests check that fields come out in declaration order and that absent optionals are left out
 * rather than written as null. On decoding, missing and null optionals read as absent and unknown
 * keys are ignored. One wrong field, including inside the nested address, fails the whole record.
 */
#include "CoreFixtures.h"

#include "Core/Parties.h"
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ledra {
namespace {

using testing::fullBuyer;
using testing::fullSeller;
using testing::minimalBuyer;
using testing::minimalSeller;

// Collects keys in the order the ordered_json object keeps them, which for toJson output is the
// order they were written.
std::vector<std::string> keysOf(const nlohmann::ordered_json& json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// The minimal seller keeps only name, address, contactEmail, iban and isKleinunternehmer. The flag
// is always written, being a plain bool, and is true in the minimal fixture.
TEST(Parties, EncodeInDeclaredOrderOmittingAbsentFields) {
    EXPECT_EQ(keysOf(toJson(fullSeller())),
              (std::vector<std::string>{"name", "address", "taxNumber", "vatId", "contactEmail", "contactPhone", "iban",
                                        "bic", "bankName", "isKleinunternehmer"}));
    EXPECT_EQ(keysOf(toJson(minimalSeller())),
              (std::vector<std::string>{"name", "address", "contactEmail", "iban", "isKleinunternehmer"}));
    EXPECT_EQ(keysOf(toJson(fullBuyer())),
              (std::vector<std::string>{"name", "address", "vatId", "buyerReference", "email"}));
    EXPECT_EQ(keysOf(toJson(minimalBuyer())), (std::vector<std::string>{"name", "address"}));
    EXPECT_EQ(
        encodeJson(PostalAddress{.lines = {"A 1", "B"}, .postalCode = "10115", .city = "Berlin", .countryCode = "DE"}),
        R"({"lines":["A 1","B"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})");
    EXPECT_EQ(toJson(minimalSeller())["isKleinunternehmer"], nlohmann::ordered_json(true));
}

TEST(Parties, RoundTripFullAndMinimalRecords) {
    // Sellers are checked through both the text and the tree path; buyers only through text.
    for (const auto& seller : {fullSeller(), minimalSeller()}) {
        EXPECT_EQ(decodeSeller(encodeJson(seller)), seller);
        EXPECT_EQ(sellerFromJson(toJson(seller)), seller);
    }
    for (const auto& buyer : {fullBuyer(), minimalBuyer()}) {
        EXPECT_EQ(decodeBuyer(encodeJson(buyer)), buyer);
    }
}

// A taxNumber and bic given as null, the other optionals missing, and an unknown website key all
// decode to the minimal records.
TEST(Parties, AbsentOptionalsReadFromMissingOrNullKeys) {
    Seller seller = decodeSeller(
        R"({"name":"Erika","address":{"lines":[],"postalCode":"","city":"","countryCode":"DE"},"taxNumber":null,)"
        R"("contactEmail":"e@x.de","iban":"DE89","bic":null,"isKleinunternehmer":true,"website":"x"})");
    EXPECT_EQ(seller, minimalSeller());
    Buyer buyer = decodeBuyer(R"({"name":"Kunde","address":{"lines":[],"postalCode":"1010","city":"Wien",)"
                              R"("countryCode":"AT"},"email":null})");
    EXPECT_EQ(buyer, minimalBuyer());
}

// isKleinunternehmer is required and must be a JSON boolean, so absent, null, the text "false" and
// the number 0 all fail. The address must be an object whose lines are all texts, or the seller
// fails with it.
TEST(Parties, DecodingFailsAsAWhole) {
    const std::string address = R"({"lines":[],"postalCode":"","city":"","countryCode":"DE"})";
    const std::string sellerTail = R"(,"contactEmail":"e","iban":"I")";
    const std::string cases[] = {
        // Seller without the flag, with a null flag, with a text flag.
        R"({"name":"E","address":)" + address + sellerTail + "}",
        R"({"name":"E","address":)" + address + sellerTail + R"(,"isKleinunternehmer":null})",
        R"({"name":"E","address":)" + address + sellerTail + R"(,"isKleinunternehmer":"false"})",
        R"({"name":"E","address":)" + address + sellerTail + R"(,"isKleinunternehmer":0})",
        // Optional with the wrong type.
        R"({"name":"E","address":)" + address + sellerTail + R"(,"bic":42,"isKleinunternehmer":false})",
        // A broken nested address fails the seller.
        R"({"name":"E","address":{"postalCode":"","city":"","countryCode":"DE"})" + sellerTail
            + R"(,"isKleinunternehmer":false})",
        R"({"name":"E","address":{"lines":["a",1],"postalCode":"","city":"","countryCode":"DE"})" + sellerTail
            + R"(,"isKleinunternehmer":false})",
        R"({"name":"E","address":"Berlin")" + sellerTail + R"(,"isKleinunternehmer":false})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeSeller(text), JsonDecodeError);
    }
    // A buyer needs its name, and an address needs lines: missing or null lines fail, while an
    // empty array decodes to no lines.
    EXPECT_THROW(decodeBuyer(R"({"address":)" + address + "}"), JsonDecodeError);
    EXPECT_THROW(decodePostalAddress(R"({"postalCode":"","city":"","countryCode":"DE"})"), JsonDecodeError);
    EXPECT_THROW(decodePostalAddress(R"({"lines":null,"postalCode":"","city":"","countryCode":"DE"})"),
                 JsonDecodeError);
    EXPECT_EQ(decodePostalAddress(R"({"lines":[],"postalCode":"","city":"","countryCode":"DE"})").lines.size(), 0u);
}

// Address lines compare in order, so swapped lines differ. Texts compare under canonical
// equivalence, so the precomposed and combining forms of the umlaut are equal.
TEST(Parties, EqualityAndHashing) {
    PostalAddress ab{.lines = {"a", "b"}, .postalCode = "1", .city = "C", .countryCode = "DE"};
    PostalAddress ba{.lines = {"b", "a"}, .postalCode = "1", .city = "C", .countryCode = "DE"};
    EXPECT_NE(ab, ba);
    EXPECT_EQ((PostalAddress{.lines = {"M\u00FCnchen"}, .postalCode = "1", .city = "C", .countryCode = "DE"}),
              (PostalAddress{.lines = {"Mu\u0308nchen"}, .postalCode = "1", .city = "C", .countryCode = "DE"}));
    std::unordered_set<PostalAddress> addresses = {
        ab, ba, PostalAddress{.lines = {"a", "b"}, .postalCode = "1", .city = "C", .countryCode = "DE"}};
    EXPECT_EQ(addresses.size(), 2u);

    // The repeated full seller collapses, leaving 2.
    std::unordered_set<Seller> sellers = {fullSeller(), minimalSeller(), fullSeller()};
    EXPECT_EQ(sellers.size(), 2u);
    const Seller s = minimalSeller();
    // Copies every field of the minimal seller and flips only the flag, so the bool must take part
    // in equality.
    Seller notKlein{
        .name = s.name,
        .address = s.address,
        .taxNumber = s.taxNumber,
        .vatId = s.vatId,
        .contactEmail = s.contactEmail,
        .contactPhone = s.contactPhone,
        .iban = s.iban,
        .bic = s.bic,
        .bankName = s.bankName,
        .isKleinunternehmer = false,
    };
    EXPECT_NE(notKlein, s);
    // Absent and empty are different values.
    Buyer emptyEmail{
        .name = "Kunde",
        .address = minimalBuyer().address,
        .vatId = std::nullopt,
        .buyerReference = std::nullopt,
        .email = "",
    };
    EXPECT_NE(emptyEmail, minimalBuyer());
}

} // namespace
} // namespace ledra
