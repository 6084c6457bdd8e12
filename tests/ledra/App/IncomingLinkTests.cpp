// The rule for incoming links, as one table.
#include "App/IncomingLink.h"
#include "App/NavItem.h"

#include <gtest/gtest.h>

using namespace ledra::app;

TEST(IncomingLink, TheRuleAsOneTable) {
    struct Case {
        const char* link;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {"ledra://invoice?id=abc", QStringLiteral("abc")},
        {"ledra://invoice?x=1&id=abc&id=def", QStringLiteral("abc")}, // the first "id" wins
        {"ledra://invoice/some/path?id=abc", QStringLiteral("abc")},  // the path plays no part
        {"ledra://invoice?id=a%20b", QStringLiteral("a b")},          // decoded
        {"ledra://invoice?id=%C3%9Cbersicht", QStringLiteral("Übersicht")},
        {"ledra://user:pw@invoice:8080/x?id=abc#frag", QStringLiteral("abc")},
        {"ledra://invoice?id=a+b", QStringLiteral("a+b")}, // no form decoding
        {"ledra://invoice?id=", std::nullopt},             // empty value
        {"ledra://invoice?id", std::nullopt},              // no value
        {"ledra://invoice?id=&id=abc", std::nullopt},      // later items are not looked at
        {"ledra://invoice", std::nullopt},                 // no query
        {"ledra://invoice?", std::nullopt},                // empty query
        {"ledra://invoice?x=1", std::nullopt},             // no "id" item
        {"ledra://invoice?ID=abc", std::nullopt},          // names are exact
        {"ledra://invoice#?id=abc", std::nullopt},         // that is the fragment
        {"ledra://invoices?id=abc", std::nullopt},         // another host
        {"ledra://Invoice?id=abc", std::nullopt},          // host letter case
        {"LEDRA://invoice?id=abc", std::nullopt},          // scheme letter case
        {"Ledra://invoice?id=abc", std::nullopt},
        {"ledra:invoice?id=abc", std::nullopt},    // no host
        {"ledra:///invoice?id=abc", std::nullopt}, // empty host
        {"https://invoice?id=abc", std::nullopt},  // another scheme
        {"invoice?id=abc", std::nullopt},
        {"", std::nullopt},
        {"ledra://invoice?id=%ZZ", std::nullopt}, // not a well-formed URL
        {"ledra://invoice?id=a b", std::nullopt},
        {"--help", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(invoiceIDFromLink(QString::fromUtf8(c.link)), c.id) << c.link;
}

TEST(NavItem, RawValuesTitlesAndSymbols) {
    const std::pair<NavItem, const char*> table[] = {{NavItem::overview, "overview"},
                                                     {NavItem::offers, "offers"},
                                                     {NavItem::invoices, "invoices"},
                                                     {NavItem::customers, "customers"},
                                                     {NavItem::templates, "templates"}};
    for (size_t i = 0; i < allNavItems.size(); ++i) {
        EXPECT_EQ(allNavItems[i], table[i].first);
        EXPECT_EQ(rawValue(table[i].first), QLatin1String(table[i].second));
        EXPECT_EQ(navItemFromRawValue(QLatin1String(table[i].second)), table[i].first);
    }
    EXPECT_EQ(navItemFromRawValue(QStringLiteral("Overview")), std::nullopt);
    EXPECT_EQ(navItemFromRawValue(QString()), std::nullopt);
    EXPECT_EQ(title(NavItem::invoices), QStringLiteral("Rechnungen"));
    EXPECT_EQ(title(NavItem::templates), QStringLiteral("Vorlagen"));
    EXPECT_EQ(systemImage(NavItem::customers), QStringLiteral("person.2"));
    EXPECT_FALSE(isSelectable(NavItem::offers));
}
