#pragma once

// The two parties of an invoice and their postal address. Their JSON forms are
// stored formats (seller-profile and billing-rule address columns, buyer and
// seller snapshots of finalised invoices). See TaxTreatment.h for the conventions
// shared by all Core headers.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

class PostalAddress {
public:
    PostalAddress(std::vector<std::string> lines, std::string postalCode, std::string city,
                  std::string countryCode);

    // Street lines in print order; may be empty.
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& postalCode() const { return postalCode_; }
    const std::string& city() const { return city_; }
    // ISO 3166-1 alpha-2, such as "DE".
    const std::string& countryCode() const { return countryCode_; }

    friend bool operator==(const PostalAddress& a, const PostalAddress& b);

private:
    std::vector<std::string> lines_;
    std::string postalCode_;
    std::string city_;
    std::string countryCode_;
};

class Seller {
public:
    Seller(std::string name, PostalAddress address, std::optional<std::string> taxNumber,
           std::optional<std::string> vatId, std::string contactEmail,
           std::optional<std::string> contactPhone, std::string iban, std::optional<std::string> bic,
           std::optional<std::string> bankName, bool isKleinunternehmer);

    const std::string& name() const { return name_; }
    const PostalAddress& address() const { return address_; }
    const std::optional<std::string>& taxNumber() const { return taxNumber_; }
    const std::optional<std::string>& vatId() const { return vatId_; }
    const std::string& contactEmail() const { return contactEmail_; }
    const std::optional<std::string>& contactPhone() const { return contactPhone_; }
    const std::string& iban() const { return iban_; }
    const std::optional<std::string>& bic() const { return bic_; }
    const std::optional<std::string>& bankName() const { return bankName_; }
    bool isKleinunternehmer() const { return isKleinunternehmer_; }

    friend bool operator==(const Seller& a, const Seller& b);

private:
    std::string name_;
    PostalAddress address_;
    std::optional<std::string> taxNumber_;
    std::optional<std::string> vatId_;
    std::string contactEmail_;
    std::optional<std::string> contactPhone_;
    std::string iban_;
    std::optional<std::string> bic_;
    std::optional<std::string> bankName_;
    bool isKleinunternehmer_;
};

class Buyer {
public:
    Buyer(std::string name, PostalAddress address, std::optional<std::string> vatId,
          std::optional<std::string> buyerReference, std::optional<std::string> email);

    const std::string& name() const { return name_; }
    const PostalAddress& address() const { return address_; }
    const std::optional<std::string>& vatId() const { return vatId_; }
    const std::optional<std::string>& buyerReference() const { return buyerReference_; }
    const std::optional<std::string>& email() const { return email_; }

    friend bool operator==(const Buyer& a, const Buyer& b);

private:
    std::string name_;
    PostalAddress address_;
    std::optional<std::string> vatId_;
    std::optional<std::string> buyerReference_;
    std::optional<std::string> email_;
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

template <> struct std::hash<ledra::PostalAddress> {
    std::size_t operator()(const ledra::PostalAddress& value) const { return ledra::hashValue(value); }
};
template <> struct std::hash<ledra::Seller> {
    std::size_t operator()(const ledra::Seller& value) const { return ledra::hashValue(value); }
};
template <> struct std::hash<ledra::Buyer> {
    std::size_t operator()(const ledra::Buyer& value) const { return ledra::hashValue(value); }
};
