#pragma once

#include "Platform/Text.h"

#include "Storage/AppDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace ledra {

// The seller's own master data; the single row (id 1) of "seller_profile".
struct SellerProfileRecord {
    static constexpr std::string_view databaseTableName = "seller_profile";

    int64_t id = 1;
    std::optional<std::string> name;
    std::optional<std::string> addressJSON; // JSON of a PostalAddress
    std::optional<std::string> taxNumber;
    std::optional<std::string> vatId;
    std::optional<std::string> contactEmail;
    std::optional<std::string> contactPhone;
    std::optional<std::string> iban;
    std::optional<std::string> bic;
    std::optional<std::string> bankName;
    bool isKleinunternehmer = false;
    int64_t defaultPaymentTermsDays = 14;
    std::optional<std::string> logoPath;

    // Every field; texts under canonical equivalence.
    bool operator==(const SellerProfileRecord& other) const {
        return fieldsEqual(std::tie(id, name, addressJSON, taxNumber, vatId, contactEmail, contactPhone, iban, bic,
                                    bankName, isKleinunternehmer, defaultPaymentTermsDays, logoPath),
                           std::tie(other.id, other.name, other.addressJSON, other.taxNumber, other.vatId,
                                    other.contactEmail, other.contactPhone, other.iban, other.bic, other.bankName,
                                    other.isKleinunternehmer, other.defaultPaymentTermsDays, other.logoPath));
    }
};

class SettingsStore {
public:
    explicit SettingsStore(AppDatabase db);

    // nullopt until the first save.
    std::optional<SellerProfileRecord> sellerProfile() const;
    // Saves a copy under id 1 whatever id the record holds; every column is written
    // (NULL for absent fields). No validation.
    void saveSellerProfile(const SellerProfileRecord& record) const;

private:
    AppDatabase db_;
};

} // namespace ledra
