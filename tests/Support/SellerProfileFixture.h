// A complete seller profile (name, address, VAT id, e-mail, IBAN), enough for the
// finaliser and for an EN 16931 invoice: Anna Muster, Weg 2, 10115 Berlin.
#pragma once

#include "Storage/SettingsStore.h"

namespace ledra::testing {

inline SellerProfileRecord completeSellerProfile() {
    SellerProfileRecord profile;
    profile.name = "Anna Muster";
    profile.addressJSON = R"({"lines":["Weg 2"],"postalCode":"10115","city":"Berlin","countryCode":"DE"})";
    profile.vatId = "DE123456789";
    profile.contactEmail = "anna@example.org";
    profile.iban = "DE02120300000000202051";
    return profile;
}

} // namespace ledra::testing
