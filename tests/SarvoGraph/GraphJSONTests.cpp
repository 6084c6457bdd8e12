// The JSON forms of URNs and records: round trips, left-out optionals and strict decoding.
#include "SarvoGraph/GraphJSON.h"

#include "Platform/Json.h"

#include <gtest/gtest.h>

using namespace ledra;
using namespace ledra::graph;
using nlohmann::json;

namespace {

const TimePoint when = *parseStoredTime("2025-03-04 09:15:00.250");

std::string decodeError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected a JsonDecodeError";
    return {};
}

} // namespace

TEST(GraphJSON, RecordsRoundTrip) {
    Node node = makeNode({.urn = URN(App::ledra, "invoice", "i1"),
                          .title = "RE-2025-001",
                          .subtitle = "Acme",
                          .timestamp = when,
                          .propsJSON = R"({"a":1})",
                          .updatedAt = when});
    EXPECT_EQ(nodeFromJSON(toJSON(node)), node);
    Edge edge{.id = "e",
              .from = node.urn,
              .to = URN(App::core, "org", "o1"),
              .type = EdgeType::billedTo,
              .createdBy = App::ledra,
              .createdAt = when};
    EXPECT_EQ(edgeFromJSON(toJSON(edge)), edge);
    Event event{.seq = 7, .type = "custom", .urn = node.urn, .payloadJSON = "{}", .app = App::vamo, .ts = when};
    EXPECT_EQ(eventFromJSON(toJSON(event)), event);
    ActionDescriptor action{.actionId = "a",
                            .app = App::brena,
                            .title = "t",
                            .paramSchemaJSON = "{}",
                            .dispatchJSON = "{}",
                            .updatedAt = when};
    EXPECT_EQ(actionFromJSON(toJSON(action)), action);
    Contact contact{
        .id = "c", .displayName = "Eva", .emails = {"e@x.de"}, .notes = "n", .createdAt = when, .updatedAt = when};
    EXPECT_EQ(contactFromJSON(toJSON(contact)), contact);
    Engagement engagement{.id = "e",
                          .title = "Web",
                          .status = Engagement::Status::archived,
                          .defaultHourlyRate = 95.5,
                          .createdAt = when,
                          .updatedAt = when};
    EXPECT_EQ(engagementFromJSON(toJSON(engagement)), engagement);
    Organization organization{.id = "o", .name = "Acme", .color = "#fff", .createdAt = when, .updatedAt = when};
    EXPECT_EQ(organizationFromJSON(toJSON(organization)), organization);

    EXPECT_EQ(toJSON(edge).dump(),
              R"({"createdAt":"2025-03-04T09:15:00.250Z","createdBy":"ledra","from":"sarvo:ledra/invoice/i1",)"
              R"("id":"e","to":"sarvo:core/org/o1","type":"billed_to"})");
}

TEST(GraphJSON, OptionalKeysAreLeftOutAndNullReadsAsAbsent) {
    Node bare = makeNode({.urn = URN(App::vamo, "timeentry", "t"), .title = "T", .updatedAt = when});
    json encoded = toJSON(bare);
    EXPECT_FALSE(encoded.contains("subtitle"));
    EXPECT_FALSE(encoded.contains("timestamp"));
    encoded["subtitle"] = nullptr;
    encoded["extra"] = 1;
    // Decoding takes type, app and searchText as written.
    encoded["type"] = "other";
    encoded["searchText"] = "";
    Node decoded = nodeFromJSON(encoded);
    EXPECT_EQ(decoded.subtitle, std::nullopt);
    EXPECT_EQ(decoded.type, "other");
    EXPECT_EQ(decoded.searchText, "");
}

TEST(GraphJSON, DecodingIsStrict) {
    EXPECT_EQ(decodeError([] { urnFromJSON("x"); }), "bad URN x");
    EXPECT_NE(decodeError([] { urnFromJSON(5); }), "");

    Contact contact{.id = "c", .displayName = "Eva", .createdAt = when, .updatedAt = when};
    json noEmails = toJSON(contact);
    noEmails.erase("emails");
    EXPECT_EQ(decodeError([&] { contactFromJSON(noEmails); }), "missing key \"emails\"");

    Edge edge{.id = "e",
              .from = URN(App::ledra, "invoice", "i"),
              .to = URN(App::core, "org", "o"),
              .type = EdgeType::covers,
              .createdBy = App::ledra,
              .createdAt = when};
    struct Case {
        const char* key;
        json value;
    };
    const Case cases[] = {
        {"type", "billedTo"}, {"createdBy", "mail"}, {"from", "sarvo:x"}, {"createdAt", "later"}, {"id", nullptr}};
    for (const auto& c : cases) {
        json broken = toJSON(edge);
        broken[c.key] = c.value;
        EXPECT_NE(decodeError([&] { edgeFromJSON(broken); }), "") << c.key;
    }

    Engagement engagement{.id = "e", .title = "t", .createdAt = when, .updatedAt = when};
    json paused = toJSON(engagement);
    paused["status"] = "paused";
    EXPECT_NE(decodeError([&] { engagementFromJSON(paused); }), "");
}
