#pragma once

// The two parties of an invoice and their postal address. Their JSON forms are
// stored formats (seller-profile and billing-rule address columns, buyer and
// seller snapshots of finalised invoices). See TaxTreatment.h for the conventions
// shared by all Core headers.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

struct PostalAddress {
    // Street lines in print order; may be empty.
    std::vector<std::string> lines;
    std::string postalCode;
    std::string city;
    // ISO 3166-1 alpha-2, such as "DE".
    std::string countryCode;

    friend bool operator==(const PostalAddress& a, const PostalAddress& b);
};

struct Seller {
    std::string name;
    PostalAddress address;
    std::optional<std::string> taxNumber;
    std::optional<std::string> vatId;
    std::string contactEmail;
    std::optional<std::string> contactPhone;
    std::string iban;
    std::optional<std::string> bic;
    std::optional<std::string> bankName;
    bool isKleinunternehmer = false;

    friend bool operator==(const Seller& a, const Seller& b);
};

struct Buyer {
    std::string name;
    PostalAddress address;
    std::optional<std::string> vatId;
    std::optional<std::string> buyerReference;
    std::optional<std::string> email;

    friend bool operator==(const Buyer& a, const Buyer& b);
};

std::size_t hashValue(const PostalAddress& address);
std::size_t hashValue(const Seller& seller);
std::size_t hashValue(const Buyer& buyer);

// Keys in declared order:
//   PostalAddress: "lines", "postalCode", "city", "countryCode"
//   Seller: "name", "address", "taxNumber"?, "vatId"?, "contactEmail", "contactPhone"?,
//           "iban", "bic"?, "bankName"?, "isKleinunternehmer" (boolean, required)
//   Buyer: "name", "address", "vatId"?, "buyerReference"?, "email"?
// (? = omitted when absent; missing or null reads as absent.)
nlohmann::ordered_json toJson(const PostalAddress& address);
nlohmann::ordered_json toJson(const Seller& seller);
nlohmann::ordered_json toJson(const Buyer& buyer);

PostalAddress postalAddressFromJson(const nlohmann::json& json);
PostalAddress postalAddressFromJson(const nlohmann::ordered_json& json);
Seller sellerFromJson(const nlohmann::json& json);
Seller sellerFromJson(const nlohmann::ordered_json& json);
Buyer buyerFromJson(const nlohmann::json& json);
Buyer buyerFromJson(const nlohmann::ordered_json& json);

std::string encodeJson(const PostalAddress& address);
std::string encodeJson(const Seller& seller);
std::string encodeJson(const Buyer& buyer);
PostalAddress decodePostalAddress(std::string_view text);
Seller decodeSeller(std::string_view text);
Buyer decodeBuyer(std::string_view text);

} // namespace ledra

template <>
struct std::hash<ledra::PostalAddress> {
    std::size_t operator()(const ledra::PostalAddress& value) const { return ledra::hashValue(value); }
};
template <>
struct std::hash<ledra::Seller> {
    std::size_t operator()(const ledra::Seller& value) const { return ledra::hashValue(value); }
};
template <>
struct std::hash<ledra::Buyer> {
    std::size_t operator()(const ledra::Buyer& value) const { return ledra::hashValue(value); }
};
