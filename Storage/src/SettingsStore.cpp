/*
 * Stores the seller profile as one row with id 1 in the seller_profile table, reading through the
 * database's reader and writing through its writer. A shared table shape lists the columns, and
 * both fromRow and the value list in saveSellerProfile follow that column order, so the three must
 * change together. Text columns are optional, while the id, the flag column and the payment-terms
 * days are required when a row is read.
 */
#include "Storage/SettingsStore.h"

#include "Platform/SqlRecord.h"

namespace ledra {

using namespace sql::record;

namespace {

const TableShape& profileShape() {
    // Function-local static built once on first use; the value list handed to saveRow must name
    // these same columns in this same order.
    static const TableShape shape{"seller_profile",
                                  "id",
                                  {"id", "name", "address_json", "tax_number", "vat_id", "contact_email",
                                   "contact_phone", "iban", "bic", "bank_name", "is_kleinunternehmer",
                                   "default_payment_terms_days", "logo_path"}};
    return shape;
}

SellerProfileRecord fromRow(const sql::Row& row) {
    SellerProfileRecord r;
    r.id = requiredInt(row, "id");
    r.name = optionalText(row, "name");
    r.addressJSON = optionalText(row, "address_json");
    r.taxNumber = optionalText(row, "tax_number");
    r.vatId = optionalText(row, "vat_id");
    r.contactEmail = optionalText(row, "contact_email");
    r.contactPhone = optionalText(row, "contact_phone");
    r.iban = optionalText(row, "iban");
    r.bic = optionalText(row, "bic");
    r.bankName = optionalText(row, "bank_name");
    r.isKleinunternehmer = requiredFlag(row, "is_kleinunternehmer");
    r.defaultPaymentTermsDays = requiredInt(row, "default_payment_terms_days");
    r.logoPath = optionalText(row, "logo_path");
    return r;
}

} // namespace

SettingsStore::SettingsStore(AppDatabase db) : db_(std::move(db)) {}

std::optional<SellerProfileRecord> SettingsStore::sellerProfile() const {
    return db_.reader()->read([&](sql::Connection& conn) -> std::optional<SellerProfileRecord> {
        // The profile is always row 1; a missing row yields std::nullopt rather than a default
        // record.
        auto row = fetchRow(conn, profileShape(), int64_t{1});
        if (!row) return std::nullopt;
        return fromRow(*row);
    });
}

void SettingsStore::saveSellerProfile(const SellerProfileRecord& record) const {
    SellerProfileRecord copy = record;
    // Forcing id 1 on a copy makes every save target the one row that sellerProfile reads,
    // whatever id the caller set.
    copy.id = 1;
    db_.writer()->write([&](sql::Connection& conn) {
        // The flag is stored through flagValue and read back with requiredFlag in fromRow.
        saveRow(conn, profileShape(),
                {copy.id, copy.name, copy.addressJSON, copy.taxNumber, copy.vatId, copy.contactEmail, copy.contactPhone,
                 copy.iban, copy.bic, copy.bankName, flagValue(copy.isKleinunternehmer), copy.defaultPaymentTermsDays,
                 copy.logoPath});
    });
}

} // namespace ledra
