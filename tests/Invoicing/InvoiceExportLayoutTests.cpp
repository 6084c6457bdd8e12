/*
 * Checks how InvoiceExportLayout turns an ordered list of token and literal segments into a
 * relative export path, how it cleans each name component, and how a layout converts to and from
 * raw string tokens. A table of cases compares rendered paths exactly, and a sweep over hostile
 * client and project names runs every result through expectInside. The cases show that empty
 * segments vanish, that the last remaining segment becomes the file stem, and that the invoice
 * number is the stem only when no segment remains, as in "client as stem" giving "2025/Kunde.pdf".
 */
#include "Invoicing/InvoiceExportLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ledra {
namespace {

using Segment = InvoiceExportLayout::Segment;
using T = InvoicePathToken;

// Wraps the constructor so the table rows stay short.
InvoiceExportLayout layoutOf(std::vector<Segment> segments) { return InvoiceExportLayout(std::move(segments)); }

// The path must name a file strictly inside `base`: no absolute path, no empty,
// "." or ".." component, and normalising base/path keeps it under base.
void expectInside(const std::string& relative) {
    // The hostile sweep calls this hundreds of times, so the trace names the offending path in
    // each failure.
    SCOPED_TRACE(relative);
    namespace fs = std::filesystem;
    const fs::path rel(relative);
    EXPECT_FALSE(rel.is_absolute());
    EXPECT_FALSE(relative.empty());
    EXPECT_NE(relative.front(), '/');
    EXPECT_NE(relative.back(), '/');
    // Iterating a std::filesystem::path yields its components, and a trailing separator yields an
    // empty final component, which the empty check also catches.
    for (const auto& component : rel) {
        EXPECT_NE(component, "..");
        EXPECT_NE(component, ".");
        EXPECT_FALSE(component.empty());
    }
    // The base folder exists only as an absolute anchor for the lexical checks and is never
    // touched on disk.
    const fs::path base("/export/base");
    // lexically_normal collapses "." and ".." purely on text; for example "a/../.." becomes
    // "/export", which then fails both checks below.
    const fs::path normal = (base / rel).lexically_normal();
    const fs::path back = normal.lexically_relative(base);
    EXPECT_FALSE(back.empty());
    // A relative result that starts with ".." means the normalised path climbed above base.
    EXPECT_NE(*back.begin(), "..");
    // rfind with position 0 tests for a prefix, so the file's parent folder must begin with
    // "/export/base".
    EXPECT_EQ(normal.parent_path().string().rfind(base.string(), 0), 0u);
}

TEST(InvoiceExportLayout, RendersRelativePaths) {
    // One row per rendering case; year, month and project may be absent, and the name labels a
    // failing row.
    struct Case {
        const char* name;
        InvoiceExportLayout layout;
        std::optional<int64_t> year;
        std::optional<int64_t> month;
        std::string client;
        std::optional<std::string> project;
        std::string number;
        std::string ext;
        std::string expected;
    };
    // In "separators in client", '/', ':' and '\' each become '-', giving "A-B- C-D". In "client
    // ../..", the slash turns into '-', so "..-.." is a single component that is not made only of
    // dots and is kept.
    const Case cases[] = {
        {"standard without project", InvoiceExportLayout::standard(), 2025, 3, "Müller GmbH", std::nullopt,
         "RE-2025-001", "pdf", "2025/Müller GmbH/RE-2025-001.pdf"},
        {"standard with project", InvoiceExportLayout::standard(), 2025, 3, "Müller GmbH", "Website", "RE-2025-001",
         "xml", "2025/Müller GmbH/Website/RE-2025-001.xml"},
        {"year month number", layoutOf({Segment::token(T::year), Segment::token(T::month), Segment::token(T::number)}),
         2025, 3, "C", std::nullopt, "RE-2025-001", "pdf", "2025/03/RE-2025-001.pdf"},
        {"month twelve", layoutOf({Segment::token(T::month)}), 2025, 12, "C", std::nullopt, "RE-2025-001", "pdf",
         "12.pdf"},
        {"empty layout", layoutOf({}), 2025, 3, "C", std::nullopt, "RE-2025-001", "pdf", "RE-2025-001.pdf"},
        {"only absent project", layoutOf({Segment::token(T::project)}), 2025, 3, "C", std::nullopt, "RE-2025-001",
         "pdf", "RE-2025-001.pdf"},
        {"only month", layoutOf({Segment::token(T::month)}), 2025, 3, "C", std::nullopt, "RE-2025-001", "pdf",
         "03.pdf"},
        {"number before year", layoutOf({Segment::token(T::number), Segment::token(T::year)}), 2025, 3, "C",
         std::nullopt, "RE-2025-001", "pdf", "RE-2025-001/2025.pdf"},
        {"client as stem", layoutOf({Segment::token(T::year), Segment::token(T::client)}), 2025, 3, "Kunde",
         std::nullopt, "RE-2025-001", "pdf", "2025/Kunde.pdf"},
        {"absent year and month",
         layoutOf({Segment::token(T::year), Segment::token(T::month), Segment::token(T::number)}), std::nullopt,
         std::nullopt, "C", std::nullopt, "RE-2025-001", "pdf", "RE-2025-001.pdf"},
        {"literal folder", layoutOf({Segment::literal("Rechnungen"), Segment::token(T::number)}), 2025, 3, "C",
         std::nullopt, "RE-2025-001", "pdf", "Rechnungen/RE-2025-001.pdf"},
        {"blank literal", layoutOf({Segment::literal("   "), Segment::literal("\t\n"), Segment::token(T::number)}),
         2025, 3, "C", std::nullopt, "RE-2025-001", "pdf", "RE-2025-001.pdf"},
        {"separators in client", layoutOf({Segment::token(T::client), Segment::token(T::number)}), 2025, 3, "A/B: C\\D",
         std::nullopt, "RE-2025-001", "pdf", "A-B- C-D/RE-2025-001.pdf"},
        {"empty number", layoutOf({}), 2025, 3, "C", std::nullopt, "", "pdf", ".pdf"},
        {"empty ext", layoutOf({Segment::token(T::number)}), 2025, 3, "C", std::nullopt, "RE-2025-001", "",
         "RE-2025-001."},
        // Names that would point at the current or the parent folder.
        {"client ..", InvoiceExportLayout::standard(), 2025, 3, "..", std::nullopt, "RE-2025-001", "pdf",
         "2025/__/RE-2025-001.pdf"},
        {"client .", InvoiceExportLayout::standard(), 2025, 3, ".", std::nullopt, "RE-2025-001", "pdf",
         "2025/_/RE-2025-001.pdf"},
        {"project .. padded", InvoiceExportLayout::standard(), 2025, 3, "Kunde", " .. ", "RE-2025-001", "pdf",
         "2025/Kunde/__/RE-2025-001.pdf"},
        {"client ../..", InvoiceExportLayout::standard(), 2025, 3, "../..", std::nullopt, "RE-2025-001", "pdf",
         "2025/..-../RE-2025-001.pdf"},
        {"project /etc", InvoiceExportLayout::standard(), 2025, 3, "Kunde", "/etc", "RE-2025-001", "pdf",
         "2025/Kunde/-etc/RE-2025-001.pdf"},
        {"empty client and project", InvoiceExportLayout::standard(), 2025, 3, "", "", "RE-2025-001", "pdf",
         "2025/RE-2025-001.pdf"},
        {"number ..", layoutOf({Segment::token(T::number)}), 2025, 3, "C", std::nullopt, "..", "pdf", "__.pdf"},
        {"literal ..", layoutOf({Segment::literal(".."), Segment::literal("."), Segment::token(T::number)}), 2025, 3,
         "C", std::nullopt, "RE-2025-001", "pdf", "__/_/RE-2025-001.pdf"},
        {"dots inside a name stay", InvoiceExportLayout::standard(), 2025, 3, "A.B. GmbH", "v1..2", "RE-2025-001",
         "pdf", "2025/A.B. GmbH/v1..2/RE-2025-001.pdf"},
    };
    for (const auto& c : cases) {
        const std::string path = c.layout.relativePath(c.year, c.month, c.client, c.project, c.number, c.ext);
        EXPECT_EQ(path, c.expected) << c.name;
        // The two rows with an empty number or extension are checked only for their exact output,
        // not for containment.
        if (!c.number.empty() && !c.ext.empty()) {
            expectInside(path);
        }
    }
}

// 17 names, each used as both client and project under 3 layouts, give 17 × 17 × 3 = 867 rendered
// paths.
TEST(InvoiceExportLayout, HostileNamesNeverLeaveTheExportFolder) {
    const std::vector<std::string> names = {
        "..",      ".",      "",    "/",    "//",       "../", "/..",
        "a/../..", "..\\..", " ..", "..\t", "\u200B..", "...", "../../etc/passwd",
        "..:..",   "\n",     " ",
    };
    // The second layout has no number token, so client or project becomes the stem. The third puts
    // project before client, so both names also appear as folders.
    const std::vector<InvoiceExportLayout> layouts = {
        InvoiceExportLayout::standard(),
        InvoiceExportLayout({Segment::token(T::client), Segment::token(T::project)}),
        InvoiceExportLayout({Segment::token(T::project), Segment::token(T::client), Segment::token(T::number)}),
    };
    for (const auto& layout : layouts) {
        for (const auto& client : names) {
            for (const auto& project : names) {
                expectInside(layout.relativePath(2025, 3, client, project, "RE-2025-001", "pdf"));
            }
        }
    }
}

// sanitize maps '/', ':' and '\' to '-'. It trims leading and trailing whitespace, including
// Unicode spaces, and removes control and invisible format characters anywhere. It keeps inner
// spaces, other punctuation, case and Unicode composition. A component made only of dots after
// trimming has each dot replaced by '_'.
TEST(InvoiceExportLayout, SanitizeCleansOneComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"A/B: C\\D", "A-B- C-D"},
        {"  Müller GmbH  ", "Müller GmbH"},
        {"\u00A0\tKunde\u2003", "Kunde"}, // no-break space, tab, em space trimmed
        {"Ku\tnde", "Kunde"},             // inner tab removed, not replaced
        {"Ku\nnde\r", "Kunde"},
        {"Ku\u200Bn\u00ADde\u200E", "Kunde"}, // zero-width space, soft hyphen, LRM
        {"a  b", "a  b"},                     // inner spaces stay
        {"*?<>|", "*?<>|"},
        {"ABC def", "ABC def"}, // no case change
        {"e\u0301", "e\u0301"}, // no normalisation
        {"..", "__"},
        {".", "_"},
        {" . ", "_"},
        {"...", "___"},
        {".a.", ".a."},
        {"", ""},
    };
    // The input is quoted in the message so that whitespace-only failures stay visible.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(InvoiceExportLayout::sanitize(input), expected) << '"' << input << '"';
    }
}

TEST(InvoiceExportLayout, RawTokensRoundTrip) {
    // "Year" and "foo" match no token and are dropped, so matching is case-sensitive. "lit:" gives
    // an empty literal that stays in the layout but renders nothing, which yields
    // "2025/Archiv/RE-2025-001.pdf".
    const auto parsed = InvoiceExportLayout::fromRawTokens({"year", "Year", "lit:Archiv", "lit:", "foo", "number"});
    EXPECT_EQ(parsed, layoutOf({Segment::token(T::year), Segment::literal("Archiv"), Segment::literal(""),
                                Segment::token(T::number)}));
    EXPECT_EQ(parsed.relativePath(2025, 3, "C", std::nullopt, "RE-2025-001", "pdf"), "2025/Archiv/RE-2025-001.pdf");

    // Literals whose text starts with "lit:" or spells a token name get a "lit:" prefix in
    // rawTokens, so parsing them back cannot mistake them for tokens.
    const auto tricky = layoutOf({Segment::literal("lit:x"), Segment::literal("year"), Segment::token(T::client),
                                  Segment::token(T::month), Segment::token(T::project)});
    EXPECT_EQ(tricky.rawTokens(), (std::vector<std::string>{"lit:lit:x", "lit:year", "client", "month", "project"}));
    EXPECT_EQ(InvoiceExportLayout::fromRawTokens(tricky.rawTokens()), tricky);
    // The standard layout is year, client, project, number, which is why the table's standard rows
    // drop an absent project folder.
    EXPECT_EQ(InvoiceExportLayout::standard().rawTokens(),
              (std::vector<std::string>{"year", "client", "project", "number"}));
    // Equality compares segment kinds as well as text.
    EXPECT_FALSE(layoutOf({Segment::literal("year")}) == layoutOf({Segment::token(T::year)}));
    // Literal texts compare under canonical equivalence.
    EXPECT_EQ(layoutOf({Segment::literal("Caf\u00E9")}), layoutOf({Segment::literal("Cafe\u0301")}));
    // Canonical equivalence still separates "Cafe" from "Café", because the accent is a real
    // difference and not just another encoding.
    EXPECT_FALSE(layoutOf({Segment::literal("Cafe")}) == layoutOf({Segment::literal("Caf\u00E9")}));
}

} // namespace
} // namespace ledra
