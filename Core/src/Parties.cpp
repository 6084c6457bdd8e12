/*
 * Gives postal addresses, sellers and buyers equality, hashing and JSON encoding and decoding.
 * Seller and buyer each nest an address, which is compared, hashed and encoded as a part of them.
 * Optional strings are left out of the JSON when absent and are read back with optionalString. On
 * the seller, name, address, contact e-mail, IBAN and the Kleinunternehmer flag are required; on
 * the buyer, only name and address are. Decoding runs through templates shared by both JSON
 * flavours and by text input.
 */
#include "Core/Parties.h"

#include "CoreDetail.h"

#include <utility>

namespace ledra {

using core_detail::textEqual;

// Every text field, including the whole lines vector, goes through textEqual.
bool operator==(const PostalAddress& a, const PostalAddress& b) {
    return textEqual(a.lines, b.lines) && textEqual(a.postalCode, b.postalCode) && textEqual(a.city, b.city)
           && textEqual(a.countryCode, b.countryCode);
}

// The nested address uses its own operator== above; the flag is compared directly.
bool operator==(const Seller& a, const Seller& b) {
    return textEqual(a.name, b.name) && a.address == b.address && textEqual(a.taxNumber, b.taxNumber)
           && textEqual(a.vatId, b.vatId) && textEqual(a.contactEmail, b.contactEmail)
           && textEqual(a.contactPhone, b.contactPhone) && textEqual(a.iban, b.iban) && textEqual(a.bic, b.bic)
           && textEqual(a.bankName, b.bankName) && a.isKleinunternehmer == b.isKleinunternehmer;
}

bool operator==(const Buyer& a, const Buyer& b) {
    return textEqual(a.name, b.name) && a.address == b.address && textEqual(a.vatId, b.vatId)
           && textEqual(a.buyerReference, b.buyerReference) && textEqual(a.email, b.email);
}

std::size_t hashValue(const PostalAddress& address) {
    using core_detail::hashInto;
    // The line count is folded in first, so line lists of different lengths start from different
    // seeds.
    std::size_t seed = address.lines.size();
    for (const auto& line : address.lines) {
        hashInto(seed, line);
    }
    hashInto(seed, address.postalCode);
    hashInto(seed, address.city);
    hashInto(seed, address.countryCode);
    return seed;
}

std::size_t hashValue(const Seller& seller) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, seller.name);
    hashInto(seed, seller.address);
    hashInto(seed, seller.taxNumber);
    hashInto(seed, seller.vatId);
    hashInto(seed, seller.contactEmail);
    hashInto(seed, seller.contactPhone);
    hashInto(seed, seller.iban);
    hashInto(seed, seller.bic);
    hashInto(seed, seller.bankName);
    hashInto(seed, seller.isKleinunternehmer);
    return seed;
}

std::size_t hashValue(const Buyer& buyer) {
    using core_detail::hashInto;
    std::size_t seed = 0;
    hashInto(seed, buyer.name);
    hashInto(seed, buyer.address);
    hashInto(seed, buyer.vatId);
    hashInto(seed, buyer.buyerReference);
    hashInto(seed, buyer.email);
    return seed;
}

namespace {

// An absent value leaves the key out rather than writing null.
void putOptional(nlohmann::ordered_json& json, const char* key, const std::optional<std::string>& value) {
    if (value) {
        json[key] = *value;
    }
}

} // namespace

nlohmann::ordered_json toJson(const PostalAddress& address) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Lines are always written as an array, empty when there are none, because the reader requires
    // the key to be an array.
    json["lines"] = nlohmann::ordered_json::array();
    for (const auto& line : address.lines) {
        json["lines"].push_back(line);
    }
    json["postalCode"] = address.postalCode;
    json["city"] = address.city;
    json["countryCode"] = address.countryCode;
    return json;
}

nlohmann::ordered_json toJson(const Seller& seller) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = seller.name;
    json["address"] = toJson(seller.address);
    putOptional(json, "taxNumber", seller.taxNumber);
    putOptional(json, "vatId", seller.vatId);
    json["contactEmail"] = seller.contactEmail;
    putOptional(json, "contactPhone", seller.contactPhone);
    // The IBAN is always written, even when empty, because readSeller requires it.
    json["iban"] = seller.iban;
    putOptional(json, "bic", seller.bic);
    putOptional(json, "bankName", seller.bankName);
    json["isKleinunternehmer"] = seller.isKleinunternehmer;
    return json;
}

nlohmann::ordered_json toJson(const Buyer& buyer) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = buyer.name;
    json["address"] = toJson(buyer.address);
    putOptional(json, "vatId", buyer.vatId);
    putOptional(json, "buyerReference", buyer.buyerReference);
    putOptional(json, "email", buyer.email);
    return json;
}

namespace {

template <class J>
PostalAddress readAddress(const J& json) {
    requireObject(json, "PostalAddress");
    // Each element is checked separately, so the error names its index: a number at index 2 gives
    // "lines[2]: expected a string, found number".
    const J& lineArray = requireArray(json, "lines");
    std::vector<std::string> lines;
    std::size_t index = 0;
    for (const auto& line : lineArray) {
        if (!line.is_string()) {
            throw JsonDecodeError("lines[" + std::to_string(index) + "]: expected a string, found " + line.type_name());
        }
        lines.push_back(line.template get<std::string>());
        // The index is advanced only after a string is accepted, so it matches the element's
        // position.
        ++index;
    }
    std::string postalCode = requireString(json, "postalCode");
    std::string city = requireString(json, "city");
    std::string countryCode = requireString(json, "countryCode");
    return PostalAddress{
        .lines = std::move(lines),
        .postalCode = std::move(postalCode),
        .city = std::move(city),
        .countryCode = std::move(countryCode),
    };
}

template <class J>
Seller readSeller(const J& json) {
    requireObject(json, "Seller");
    std::string name = requireString(json, "name");
    // The nested address is read with the same JSON type J through requireNested.
    PostalAddress address =
        core_detail::requireNested(json, "address", [](const J& value) { return readAddress(value); });
    auto taxNumber = optionalString(json, "taxNumber");
    auto vatId = optionalString(json, "vatId");
    std::string contactEmail = requireString(json, "contactEmail");
    auto contactPhone = optionalString(json, "contactPhone");
    std::string iban = requireString(json, "iban");
    auto bic = optionalString(json, "bic");
    auto bankName = optionalString(json, "bankName");
    // The Kleinunternehmer flag is required and must be a JSON boolean; there is no default.
    bool isKleinunternehmer = requireBool(json, "isKleinunternehmer");
    return Seller{
        .name = std::move(name),
        .address = std::move(address),
        .taxNumber = std::move(taxNumber),
        .vatId = std::move(vatId),
        .contactEmail = std::move(contactEmail),
        .contactPhone = std::move(contactPhone),
        .iban = std::move(iban),
        .bic = std::move(bic),
        .bankName = std::move(bankName),
        .isKleinunternehmer = isKleinunternehmer,
    };
}

template <class J>
Buyer readBuyer(const J& json) {
    requireObject(json, "Buyer");
    std::string name = requireString(json, "name");
    PostalAddress address =
        core_detail::requireNested(json, "address", [](const J& value) { return readAddress(value); });
    // Only name and address are required for a buyer; these three may be missing.
    auto vatId = optionalString(json, "vatId");
    auto buyerReference = optionalString(json, "buyerReference");
    auto email = optionalString(json, "email");
    return Buyer{
        .name = std::move(name),
        .address = std::move(address),
        .vatId = std::move(vatId),
        .buyerReference = std::move(buyerReference),
        .email = std::move(email),
    };
}

} // namespace

// Each pair forwards both JSON flavours to the same template reader.
PostalAddress postalAddressFromJson(const nlohmann::json& json) { return readAddress(json); }
PostalAddress postalAddressFromJson(const nlohmann::ordered_json& json) { return readAddress(json); }
Seller sellerFromJson(const nlohmann::json& json) { return readSeller(json); }
Seller sellerFromJson(const nlohmann::ordered_json& json) { return readSeller(json); }
Buyer buyerFromJson(const nlohmann::json& json) { return readBuyer(json); }
Buyer buyerFromJson(const nlohmann::ordered_json& json) { return readBuyer(json); }

std::string encodeJson(const PostalAddress& address) { return core_detail::dumpCompact(toJson(address)); }
std::string encodeJson(const Seller& seller) { return core_detail::dumpCompact(toJson(seller)); }
std::string encodeJson(const Buyer& buyer) { return core_detail::dumpCompact(toJson(buyer)); }

// Text is parsed first and then read by the same templates.
PostalAddress decodePostalAddress(std::string_view text) { return readAddress(core_detail::parseText(text)); }
Seller decodeSeller(std::string_view text) { return readSeller(core_detail::parseText(text)); }
Buyer decodeBuyer(std::string_view text) { return readBuyer(core_detail::parseText(text)); }

} // namespace ledra
