/*
 * Supplies the suite access and the graph follower backed by LedraSarvoContext and LedraSarvoSync.
 * Each query of SarvoSuiteAccess builds a fresh LedraSarvoContext and forwards to it, and
 * refreshDrafts runs a DraftRefreshService on the given database with the Berlin calendar. Each
 * call of the follower factory creates a SarvoFollower whose sync keeps its cursor in an INI file
 * through SettingsCursorStore.
 */
#include "LedraModel/SuiteAccess.h"

#include "Invoicing/DraftBuilder.h"
#include "LedraSarvo/DraftRefreshService.h"
#include "LedraSarvo/LedraSarvoSync.h"

#include <QSettings>

#include <mutex>

namespace ledra::app {

namespace {

class SarvoSuiteAccess final : public SuiteAccess {
public:
    std::vector<OrgOption> organizations() const override { return LedraSarvoContext().organizations(); }
    std::vector<EngagementOption> engagements(bool activeOnly) const override {
        return LedraSarvoContext().engagements(activeOnly);
    }
    std::map<std::string, std::string> engagementTitles() const override {
        return LedraSarvoContext().engagementTitles();
    }
    TimeEntryQueryResult timeEntries() const override { return LedraSarvoContext().timeEntries(); }
    std::map<std::string, std::string> nodeTitles(const std::vector<std::string>& urns) const override {
        return LedraSarvoContext().nodeTitles(urns);
    }
    void refreshDrafts(const AppDatabase& db, std::stop_token stop) const override {
        DraftRefreshService(db, LedraSarvoContext(), DraftBuilder::berlinCalendar()).refresh(stop);
    }
};

// The follower's cursor in an INI file; each access opens the file under a lock,
// so the follower's worker thread needs no QSettings object of its own.
class SettingsCursorStore final : public SyncCursorStore {
public:
    explicit SettingsCursorStore(QString file) : file_(std::move(file)) {}

    int64_t integer(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        QSettings settings(file_, QSettings::IniFormat);
        bool ok = false;
        // A missing key, or a value that does not convert to a number, gives 0.
        const qlonglong value = settings.value(QString::fromUtf8(key.data(), qsizetype(key.size()))).toLongLong(&ok);
        return ok ? value : 0;
    }
    void setInteger(std::string_view key, int64_t value) override {
        std::lock_guard lock(mutex_);
        QSettings settings(file_, QSettings::IniFormat);
        settings.setValue(QString::fromUtf8(key.data(), qsizetype(key.size())), qlonglong(value));
        // sync() writes the value to the file while the lock is held, so the next access, which
        // opens a new QSettings, reads it back.
        settings.sync();
    }

private:
    QString file_;
    // Mutable so that the const integer() can lock it too.
    mutable std::mutex mutex_;
};

class SarvoFollower final : public GraphFollower {
public:
    SarvoFollower(std::shared_ptr<SyncCursorStore> cursor, std::function<void()> onChanged)
        : sync_(std::move(cursor), std::move(onChanged)) {}
    // LedraSarvoSync's destructor ends its timer and worker.
    ~SarvoFollower() override { sync_.stop(); }
    void start() override { sync_.start(); }

private:
    LedraSarvoSync sync_;
};

} // namespace

std::shared_ptr<const SuiteAccess> makeSarvoSuiteAccess() { return std::make_shared<SarvoSuiteAccess>(); }

GraphFollowerFactory makeSarvoFollowerFactory(const QString& cursorFile) {
    return [cursorFile](std::function<void()> onChanged) -> std::unique_ptr<GraphFollower> {
        // Every follower made gets its own cursor store, all on the same file. The factory holds
        // its own copy of cursorFile.
        return std::make_unique<SarvoFollower>(std::make_shared<SettingsCursorStore>(cursorFile), std::move(onChanged));
    };
}

} // namespace ledra::app
