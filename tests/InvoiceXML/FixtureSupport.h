#pragma once

// Invoice documents for the XML tests: the JSON fixtures under fixtures/,
// optionally changed before decoding.

#include "Core/InvoiceDocument.h"
#include "Platform/Files.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace ledra::testing {

inline std::string fixturePath(const std::string& name) {
    return std::string(LEDRA_SOURCE_DIR) + "/tests/InvoiceXML/fixtures/" + name + ".json";
}

inline nlohmann::json fixtureJson(const std::string& name) {
    return nlohmann::json::parse(readFile(fixturePath(name)));
}

inline InvoiceDocument fixture(const std::string& name, const std::function<void(nlohmann::json&)>& change = {}) {
    nlohmann::json json = fixtureJson(name);
    if (change) change(json);
    return invoiceDocumentFromJson(json);
}

} // namespace ledra::testing
