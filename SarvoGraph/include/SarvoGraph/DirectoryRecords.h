// The suite's shared directory: organisations, contacts and engagements, and how
// each is read from its row in the core database.
#pragma once

#include "Platform/Sql.h"
#include "Platform/Time.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::graph {

struct Organization {
    std::string id;
    std::string name;
    std::optional<std::string> domain{};
    std::optional<std::string> vatId{};
    std::optional<std::string> address{};
    std::optional<std::string> color{};
    TimePoint createdAt;
    TimePoint updatedAt;

    friend bool operator==(const Organization&, const Organization&) = default;

    // The record of one `organizations` row (columns by name, extra ones ignored,
    // a missing `color` column is fine); nullopt when a required column is
    // missing or NULL or a date is unreadable.
    static std::optional<Organization> fromRow(const sql::Row& row);
};

struct Contact {
    std::string id;
    std::string displayName;
    std::vector<std::string> emails{};
    std::vector<std::string> phones{};
    std::optional<std::string> orgId{};
    std::optional<std::string> notes{};
    std::vector<std::string> mergedRefs{};
    TimePoint createdAt;
    TimePoint updatedAt;

    friend bool operator==(const Contact&, const Contact&) = default;

    // As Organization::fromRow; list columns that are missing, NULL or not a JSON
    // array of strings read as empty lists.
    static std::optional<Contact> fromRow(const sql::Row& row);
};

struct Engagement {
    enum class Status { active, archived };

    std::string id;
    std::string title;
    std::optional<std::string> orgId{};
    std::optional<std::string> contactId{};
    Status status = Status::active;
    std::optional<double> defaultHourlyRate{};
    std::optional<std::string> currencyCode{};
    TimePoint createdAt;
    TimePoint updatedAt;

    friend bool operator==(const Engagement&, const Engagement&) = default;

    // As Organization::fromRow; a status other than exactly "archived" reads as active.
    static std::optional<Engagement> fromRow(const sql::Row& row);
};

// "active" or "archived".
std::string_view statusText(Engagement::Status status);
// The status whose text equals `text` exactly, else nullopt.
std::optional<Engagement::Status> statusFromText(std::string_view text);

} // namespace ledra::graph
