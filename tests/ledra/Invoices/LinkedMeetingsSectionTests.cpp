// The detail sheet's "Belege": collecting meeting URNs, Brena deep links, the rows and
// the background lookups of titles and recap files.
#include "Support/WidgetTestSupport.h"

#include "LedraModel/SuiteAccess.h"
#include "Invoices/LinkedMeetingsSection.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

using namespace ledra;

namespace {

// Only the ID, invoice, origin and meeting JSON are set; every other field keeps its default.
InvoiceLineRecord lineWithMeetings(std::optional<std::string> json) {
    InvoiceLineRecord line;
    line.id = "l";
    line.invoiceID = "inv";
    line.origin = "auto";
    line.sourceMeetingURNsJSON = std::move(json);
    return line;
}

// A suite whose lookups answer from maps; nodeTitles can be held until released.
class FakeSuite : public app::SuiteAccess {
public:
    std::vector<OrgOption> organizations() const override { return {}; }
    std::vector<EngagementOption> engagements(bool) const override { return {}; }
    std::map<std::string, std::string> engagementTitles() const override { return {}; }
    TimeEntryQueryResult timeEntries() const override { return {}; }
    void refreshDrafts(const AppDatabase&, std::stop_token) const override {}

    // Each call is recorded under the mutex and then blocks while held. The wait releases the
    // lock, so hold, release and titleCallCount still work from the test thread. With failTitles
    // set, the call throws after recording.
    std::map<std::string, std::string> nodeTitles(const std::vector<std::string>& urns) const override {
        std::unique_lock lock(mutex_);
        titleCalls.push_back(urns);
        released_.wait(lock, [this] { return !held_; });
        if (failTitles) throw std::runtime_error("suite graph unreadable");
        return titles;
    }
    // recapCalls is atomic because the lookups run on pool threads without taking the mutex. The
    // "broken" URN throws.
    std::optional<std::filesystem::path> recapFile(const std::string& meetingURN) const override {
        ++recapCalls;
        if (meetingURN == "sarvo:brena/meeting/broken") throw std::runtime_error("unreadable");
        if (auto found = recaps.find(meetingURN); found != recaps.end()) return found->second;
        return std::nullopt;
    }

    // Must be called before startLookups so the first title call blocks.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The flag is cleared under the lock before the notify, so a waiter cannot miss the change.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    size_t titleCallCount() const {
        std::lock_guard lock(mutex_);
        return titleCalls.size();
    }

    std::map<std::string, std::string> titles;
    std::map<std::string, std::filesystem::path> recaps;
    bool failTitles = false;
    mutable std::vector<std::vector<std::string>> titleCalls;
    mutable std::atomic<int> recapCalls = 0;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    bool held_ = false;
};

// Collects each row's shown title in row order.
std::vector<QString> titlesOf(const LinkedMeetingsSection& section) {
    std::vector<QString> titles;
    for (const BelegRow* row : section.rows())
        titles.push_back(row->titleText());
    return titles;
}

} // namespace

TEST(LinkedMeetings, SourceMeetingURNsKeepFirstAppearanceAndSkipBadLines) {
    const std::vector<InvoiceLineRecord> lines = {
        lineWithMeetings(R"(["sarvo:brena/meeting/b","sarvo:brena/meeting/a","sarvo:brena/meeting/b"])"),
        lineWithMeetings(std::nullopt),
        lineWithMeetings("not json"),
        lineWithMeetings(R"(["sarvo:brena/meeting/bad", 7])"), // not only texts: the whole line is skipped
        lineWithMeetings(R"({"urn":"sarvo:brena/meeting/obj"})"),
        lineWithMeetings("[\"sarvo:brena/meeting/\xff\"]"), // invalid UTF-8
        lineWithMeetings(R"(["sarvo:brena/meeting/a","sarvo:brena/meeting/c"])"),
        lineWithMeetings("[]"),
    };
    // URNs are collected over all lines in order of first appearance, and repeats across lines are
    // dropped. A line whose JSON is absent, not an array, or holds a non-string element or invalid
    // UTF-8 adds nothing.
    EXPECT_EQ(sourceMeetingURNs(lines),
              (std::vector<std::string>{"sarvo:brena/meeting/b", "sarvo:brena/meeting/a", "sarvo:brena/meeting/c"}));
    EXPECT_TRUE(sourceMeetingURNs({}).empty());
}

TEST(LinkedMeetings, BrenaDeepLinks) {
    // The uuid is the text after the last "/", or the whole text when there is none, and it is
    // percent-encoded. An empty remainder, as in "sarvo:brena/meeting/", "" and "/", gives no
    // link.
    const std::pair<const char*, const char*> cases[] = {
        {"sarvo:brena/meeting/3F2A-b9", "brena://meeting?uuid=3F2A-b9"}, // case kept
        {"abc", "brena://meeting?uuid=abc"},                             // no "/": the whole text
        {"sarvo:abc", "brena://meeting?uuid=sarvo%3Aabc"},
        {"sarvo:brena/meeting/a b?c&uuid=d#e%", "brena://meeting?uuid=a%20b%3Fc%26uuid%3Dd%23e%25"},
        {"sarvo:brena/meeting/Ärger", "brena://meeting?uuid=%C3%84rger"},
        {"sarvo:brena/meeting/", nullptr},
        {"", nullptr},
        {"/", nullptr},
    };
    for (const auto& [urn, link] : cases) {
        const std::optional<QUrl> url = brenaDeepLink(QString::fromUtf8(urn));
        if (!link) {
            EXPECT_FALSE(url.has_value()) << urn;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << urn;
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(link)) << urn;
        EXPECT_EQ(url->scheme(), "brena");
    }
}

TEST(LinkedMeetings, SectionIsHiddenWithoutMeetingsAndStartsNoLookup) {
    LinkedMeetingsSection section;
    EXPECT_TRUE(section.isHidden());
    // Lines without meeting URNs hide the section and create no rows.
    section.setLines({lineWithMeetings(std::nullopt), lineWithMeetings("[]"), lineWithMeetings("kaputt")});
    EXPECT_TRUE(section.isHidden());
    EXPECT_TRUE(section.rows().empty());

    auto suite = std::make_shared<FakeSuite>();
    section.startLookups(suite);
    // Waiting for the pool makes sure any lookup that had been started would be counted.
    meetingLookupPool().waitForDone();
    EXPECT_EQ(suite->titleCallCount(), 0u);
    EXPECT_EQ(suite->recapCalls, 0);

    section.setLines({lineWithMeetings(R"(["sarvo:brena/meeting/m1"])")});
    EXPECT_FALSE(section.isHidden());
    ASSERT_EQ(section.rows().size(), 1u);
}

TEST(LinkedMeetings, RowsWithAndWithoutRecap) {
    QTemporaryDir folder;
    const std::filesystem::path recap = folder.filePath(QStringLiteral("m1 recap.md")).toStdString();
    // Writes a small recap file whose name contains a space, which the local-file URL must keep.
    std::ofstream(recap) << "# Recap\n";

    std::vector<QUrl> opened;
    LinkedMeetingsSection section;
    section.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    section.setLines({lineWithMeetings(
        R"(["sarvo:brena/meeting/m1","sarvo:brena/meeting/m 2","sarvo:brena/meeting/","sarvo:brena/meeting/m1"])")});
    section.setMeetingTitles({{"sarvo:brena/meeting/m1", "Kickoff"}});
    section.setRecapFiles({{"sarvo:brena/meeting/m1", recap}});
    section.resize(600, 300);
    section.show();

    const auto& rows = section.rows();
    ASSERT_EQ(rows.size(), 3u);
    // There is one row per distinct URN, titled by the known title or else by the URN itself.
    EXPECT_EQ(titlesOf(section), (std::vector<QString>{"Kickoff", "sarvo:brena/meeting/m 2", "sarvo:brena/meeting/"}));

    EXPECT_EQ(rows[0]->recapText(), "Recap vorhanden (AI-Quelle)");
    ASSERT_NE(rows[0]->control(), nullptr);
    EXPECT_EQ(rows[0]->control()->text(), "Recap öffnen");
    QTest::mouseClick(rows[0]->control(), Qt::LeftButton);

    EXPECT_EQ(rows[1]->recapText(), "kein Recap — nur Verknüpfung");
    ASSERT_NE(rows[1]->control(), nullptr);
    EXPECT_EQ(rows[1]->control()->text(), "In Brena öffnen →");
    QTest::mouseClick(rows[1]->control(), Qt::LeftButton);

    EXPECT_EQ(rows[2]->recapText(), "kein Recap — nur Verknüpfung");
    // A row without a recap offers the Brena link. Without a link as well, it gets no control.
    EXPECT_EQ(rows[2]->control(), nullptr); // URN ending in "/": no deep link

    // The recap click opened the local file and the link click opened the encoded deep link; the
    // third row had nothing to click.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), recap.string());
    EXPECT_EQ(opened[1].toString(QUrl::FullyEncoded), "brena://meeting?uuid=m%202");

    // A recap also for a URN without deep link gives "Recap öffnen".
    section.setRecapFiles({{"sarvo:brena/meeting/", recap}});
    ASSERT_NE(section.rows()[2]->control(), nullptr);
    EXPECT_EQ(section.rows()[2]->control()->text(), "Recap öffnen");
    test::saveScreenshot(section, QStringLiteral("LinkedMeetingsSection"));
}

TEST(LinkedMeetings, LookupsFillTitlesAndRecapsFromTheSuite) {
    auto suite = std::make_shared<FakeSuite>();
    // The title for "zzz" belongs to no line and is never shown. Holding the titles lets the recap
    // lookups finish first.
    suite->titles = {{"sarvo:brena/meeting/a", "Planung"}, {"sarvo:brena/meeting/zzz", "nicht verlinkt"}};
    suite->recaps = {{"sarvo:brena/meeting/b", "/tmp/b.md"}};
    suite->hold();

    LinkedMeetingsSection section;
    section.setLines({lineWithMeetings(R"(["sarvo:brena/meeting/a","sarvo:brena/meeting/b"])"),
                      lineWithMeetings(R"(["sarvo:brena/meeting/broken"])")});
    section.startLookups(suite);

    // Rows appear at once with their URNs; the recaps may arrive before the titles.
    EXPECT_EQ(titlesOf(section),
              (std::vector<QString>{"sarvo:brena/meeting/a", "sarvo:brena/meeting/b", "sarvo:brena/meeting/broken"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.recapFiles().size() == 1; }));
    EXPECT_EQ(section.rows()[1]->recapText(), "Recap vorhanden (AI-Quelle)");
    EXPECT_EQ(section.rows()[2]->recapText(), "kein Recap — nur Verknüpfung"); // a throwing read counts as none

    suite->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section.meetingTitles().empty(); }));
    EXPECT_EQ(titlesOf(section),
              (std::vector<QString>{"Planung", "sarvo:brena/meeting/b", "sarvo:brena/meeting/broken"}));
    // All URNs go into a single nodeTitles call, in first-appearance order.
    ASSERT_EQ(suite->titleCalls.size(), 1u);
    EXPECT_EQ(suite->titleCalls[0], (std::vector<std::string>{"sarvo:brena/meeting/a", "sarvo:brena/meeting/b",
                                                              "sarvo:brena/meeting/broken"}));
}

TEST(LinkedMeetings, FailingTitleLookupLeavesTheURNs) {
    auto suite = std::make_shared<FakeSuite>();
    // A throwing nodeTitles leaves meetingTitles empty, and the rows keep showing their URNs.
    suite->failTitles = true;
    suite->titles = {{"sarvo:brena/meeting/a", "Planung"}};
    LinkedMeetingsSection section;
    section.setLines({lineWithMeetings(R"(["sarvo:brena/meeting/a"])")});
    section.startLookups(suite);
    meetingLookupPool().waitForDone();
    // Two event-loop passes let any result the pool queued reach the section.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(suite->titleCallCount(), 1u);
    EXPECT_TRUE(section.meetingTitles().empty());
    EXPECT_EQ(titlesOf(section), (std::vector<QString>{"sarvo:brena/meeting/a"}));
}

// The section is deleted while its title lookup is blocked. After release, the late result must be
// dropped, and the pool must not keep the shared suite alive.
TEST(LinkedMeetings, LookupsFinishingAfterTheSectionIsGoneAreDropped) {
    auto suite = std::make_shared<FakeSuite>();
    suite->titles = {{"sarvo:brena/meeting/a", "Planung"}};
    suite->hold();
    QWidget sheet;
    auto* section = new LinkedMeetingsSection(&sheet);
    section->setLines({lineWithMeetings(R"(["sarvo:brena/meeting/a"])")});
    section->startLookups(suite);
    // Waits until the lookup is inside nodeTitles, so the deletion happens mid-lookup.
    ASSERT_TRUE(QTest::qWaitFor([&] { return suite->titleCallCount() == 1; }));
    delete section;

    suite->release();
    meetingLookupPool().waitForDone();
    QTest::qWait(20); // deliveries, if any were queued, would run here
    EXPECT_TRUE(sheet.findChildren<LinkedMeetingsSection*>().isEmpty());
    // A use count of 1 means only the test's own pointer is left.
    EXPECT_EQ(suite.use_count(), 1); // the pool let go of the suite
}
