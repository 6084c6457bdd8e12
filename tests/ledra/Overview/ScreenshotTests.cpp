// Both screens with realistic data: twelve customers, drafts from four months of
// tracked time, open, overdue and paid invoices; written to build/…/screenshots.
#include "OverviewFixture.h"

#include "Overview/BillingRuleSheet.h"
#include "Overview/CustomersView.h"
#include "Overview/OverviewView.h"

using namespace ledra;
using namespace ledra::app;
using namespace ledra::test;
using namespace std::chrono_literals;

namespace {

class ScreenshotTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        const struct {
            const char* id;
            const char* name;
            const char* color;
        } customers[] = {
            {"nordlicht", "Nordlicht Medien GmbH", "#3366CC"},
            {"krume", "Bäckerei Krume & Söhne OHG", "#D9421F"},
            {"weber", "Praxis Dr. Weber", "#8E44AD"},
            {"swl", "Stadtwerke Lüneburg", "#16A085"},
            {"hohlweg", "Atelier Hohlweg", "#E67E22"},
            {"brandt", "Kanzlei Brandt Rechtsanwälte Partnerschaftsgesellschaft mbB Hamburg-Nord", "#2C3E50"},
            {"speiche", "Fahrradladen Speiche", "#27AE60"},
            {"rebenhof", "Weingut Rebenhof", "#C0392B"},
            {"kranich", "Studio Kranich", "#D4A017"},
            {"sonnenschein", "Zahnarztpraxis Sonnenschein", "#1ABC9C"},
            {"seitenwind", "Verlag Seitenwind", "#7F8C8D"},
            {"linden", "Ökohof Lindenberg eG", "#2ECC71"},
        };
        for (const auto& c : customers)
            suite.organization(c.id, c.name, std::nullopt, std::nullopt, std::string(c.color));
        suite.engagement("nl-web", "Website-Relaunch", "nordlicht")
            .engagement("nl-seo", "Suchmaschinenoptimierung", "nordlicht")
            .engagement("swl-app", "Kundenportal", "swl")
            .engagement("swl-ops", "Betrieb & Wartung", "swl")
            .engagement("br-dms", "Dokumentenablage", "brandt")
            .engagement("kr-shop", "Onlineshop", "krume");
        int n = 0;
        const auto entry = [&](const char* org, std::optional<std::string> engagement, const char* start,
                               int64_t minutes, int64_t rate) {
            suite.timeEntry({.id = "t" + std::to_string(++n),
                             .orgId = org,
                             .engagementId = std::move(engagement),
                             .startTime = start,
                             .billedMinutes = minutes,
                             .rateCents = rate});
        };
        entry("nordlicht", "nl-web", "2026-02-10T08:30:00Z", 240, 9500);
        entry("nordlicht", "nl-web", "2026-03-03T08:30:00Z", 180, 9500);
        entry("nordlicht", "nl-seo", "2026-03-12T12:00:00Z", 90, 9500);
        entry("swl", "swl-app", "2026-01-20T09:00:00Z", 300, 11000);
        entry("swl", "swl-ops", "2026-03-16T09:00:00Z", 75, 11000);
        entry("swl", std::nullopt, "2026-03-17T14:00:00Z", 45, 11000);
        entry("brandt", "br-dms", "2026-03-09T10:00:00Z", 360, 12000);
        entry("krume", "kr-shop", "2026-03-11T07:00:00Z", 150, 8500);
        entry("hohlweg", std::nullopt, "2026-03-02T13:00:00Z", 120, 8000);
        entry("kranich", std::nullopt, "2026-03-18T09:00:00Z", 30, 9000);
        makeModel();

        const TimePoint now = clock->now();
        storeFinished("2026-014", "sent", "sonnenschein", 285600, day(2026, 3, 16), day(2026, 3, 30));
        storeFinished("2026-013", "final", "weber", 142800, day(2026, 3, 12), day(2026, 3, 26));
        storeFinished("2026-012", "paid", "speiche", 59500, day(2026, 3, 2), day(2026, 3, 16), now - 24h * 3);
        storeFinished("2026-011", "sent", "rebenhof", 95200, day(2026, 2, 20), day(2026, 3, 6));
        storeFinished("2026-010", "paid", "seitenwind", 178500, day(2026, 2, 18), day(2026, 3, 4), now - 24h * 8);
        storeFinished("2026-009", "sent", "linden", 47600, day(2026, 2, 2), day(2026, 2, 16));
        storeFinished("2026-008", "paid", "nordlicht", 452200, day(2026, 1, 30), day(2026, 2, 13), day(2026, 2, 11));
        storeFinished("2026-007", "paid", "swl", 392700, day(2026, 1, 15), day(2026, 1, 29), day(2026, 1, 27));
        storeFinished("2025-031", "paid", "brandt", 571200, day(2025, 12, 10), day(2025, 12, 24), day(2026, 1, 5));
        storeFinished("2025-029", "paid", "krume", 119000, day(2025, 11, 4), day(2025, 11, 18), day(2025, 11, 17));
        storeFinished("2025-027", "canceled", "hohlweg", 23800, day(2025, 10, 8), day(2025, 10, 22));
        refresh();
        ASSERT_EQ(model->lastError(), std::nullopt);
    }
};

} // namespace

TEST_F(ScreenshotTest, Overview) {
    OverviewView view(*model);
    view.resize(1120, 1640);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    EXPECT_EQ(view.draftGroupHeaders().size(), 6);
    EXPECT_EQ(view.recentRows().size(), 5u);
    test::saveScreenshot(view, QStringLiteral("OverviewView"));

    // The window at its narrowest.
    view.resize(640, 1640);
    QTest::qWait(50);
    test::saveScreenshot(view, QStringLiteral("OverviewViewNarrow"));
}

TEST_F(ScreenshotTest, Customers) {
    CustomersView view(*model);
    view.resize(1280, 1000);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    EXPECT_EQ(view.cards().size(), 12u);
    test::saveScreenshot(view, QStringLiteral("CustomersView"));

    OrgCard* brandt = nullptr;
    for (OrgCard* card : view.cards())
        if (card->org().id == "brandt") brandt = card;
    ASSERT_NE(brandt, nullptr);
    brandt->openBillingSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(brandt->billingSheet()));
    test::saveScreenshot(*brandt->billingSheet(), QStringLiteral("BillingRuleSheetLongName"));
    brandt->billingSheet()->reject();
}
