/*
 * Keeps the GUI thread's view of drafts, finished invoices, organizations, unbilled summaries and
 * invoice lines, and runs all longer work on two background pools. The constructor opens the
 * settings and the database; if the database cannot be opened, it falls back to an in-memory one
 * and keeps a notice that blocks reconciliation, webhooks and persistence. start() runs once: it
 * posts the start-up reconciliation, archives missing documents, does a first refresh, starts a
 * follower whose callback queues further refreshes, and starts the webhook retry loop. A refresh
 * runs the draft refresh and the list reload on a worker, then takes over the changed lists and
 * emits one signal per changed list. Line edits are written on the user pool and the lines are
 * read again, with serial numbers so that an older read never replaces a newer one. Every
 * coroutine holds a QPointer and stops once the model is gone.
 */
#include "LedraModel/AppModel.h"

#include "BackgroundRun.h"
#include "Invoicing/InvoiceState.h"
#include "LedraModel/ModelTexts.h"
#include "LedraSarvo/InvoiceFinalizer.h"
#include "LedraSarvo/WebhookPayload.h"
#include "ModelReload.h"
#include "Platform/Calendar.h"
#include "Platform/Checked.h"
#include "Platform/Executor.h"
#include "Platform/Log.h"
#include "Platform/Text.h"
#include "Platform/Time.h"
#include "SarvoGraph/Sarvo.h"
#include "SarvoGraph/URN.h"

#include <QPointer>
#include <QPromise>
#include <QSettings>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <set>

namespace ledra::app {

namespace {

// The function-local static is built on first use and then shared by every function in this file,
// including work running on the pools.
const Log& modelLog() {
    static const Log log("sarvo.ledra", "AppModel");
    return log;
}

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// The cause of a failure in a sentence: a database error's own message without the
// statement, any other error's text.
QString causeText(const std::exception& error) {
    if (const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error))
        return QString::fromStdString(sqlError->message());
    return errorText(error);
}

// The German failures of the billing rule operations, with the cause in parentheses.
QString ruleReadFailed(const std::exception& error) {
    return QStringLiteral("Die Abrechnungsregeln konnten nicht gelesen werden (%1). Speichern ist gesperrt, damit "
                          "nichts mit Standardwerten überschrieben wird.")
        .arg(causeText(error));
}
QString ruleSaveFailed(const std::exception& error) {
    return QStringLiteral("Die Abrechnungsregeln konnten nicht gespeichert werden (%1).").arg(causeText(error));
}
QString groupingFailed(const std::exception& error) {
    return QStringLiteral("Die Abrechnungsart konnte nicht umgestellt werden (%1).").arg(causeText(error));
}

// Billing rules are read and saved under this form, so orgURN and loadBillingRule both pass
// through it to reach the same key.
QString lowerCaseURN(const QString& urn) { return QString::fromStdString(lowercasedRoot(urn.toStdString())); }

// An explicit settings file wins and is opened as INI at that path; with an empty path, the
// user-scope INI file named after the application is used.
std::unique_ptr<QSettings> openSettings(const QString& file, const QString& application) {
    if (!file.isEmpty()) {
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, application, application);
}

// Why the database could not be opened, in German; for other causes the error's own
// text, never an SQL statement.
QString databaseOpenCause(const std::filesystem::path& location, const std::exception& error) {
    // An empty location means the path itself could not be worked out, so there is nothing to
    // classify, and the error's text is used.
    switch (location.empty() ? DatabaseOpenProblem::other : databaseOpenProblem(location, error)) {
    case DatabaseOpenProblem::damaged: return QString::fromUtf8(ModelTexts::databaseDamaged);
    case DatabaseOpenProblem::notADatabase: return QString::fromUtf8(ModelTexts::databaseNotADatabase);
    case DatabaseOpenProblem::unreadable: return QString::fromUtf8(ModelTexts::databaseUnreadable);
    case DatabaseOpenProblem::missing: // the folder could not be made: the error says why
    case DatabaseOpenProblem::other: break;
    }
    if (const auto* sqlError = dynamic_cast<const sql::SqlError*>(&error)) {
        return QString::fromStdString(sqlError->message());
    }
    return errorText(error);
}

// Fills notice only on failure, and the constructor keeps it as temporaryDatabaseNotice_, whose
// presence is the model's sign of running on the in-memory database.
AppDatabase openDatabase(const AppModelOptions& options, std::optional<QString>& notice) {
    std::filesystem::path location;
    try {
        // The location is set before makeOnDisk so the catch can name it; if defaultDatabaseURL
        // throws, the location stays empty and the unknown-location text is shown instead.
        location = options.databaseFile ? *options.databaseFile : AppDatabase::defaultDatabaseURL("ledra");
        return AppDatabase::makeOnDisk(location);
    } catch (const std::exception& error) {
        const QString path = location.empty() ? QString::fromUtf8(ModelTexts::unknownDatabaseLocation)
                                              : QString::fromStdString(location.string());
        notice = QString::fromUtf8(ModelTexts::temporaryDatabaseNotice).arg(path, databaseOpenCause(location, error));
        modelLog().error("invoice database unavailable, running on an in-memory database: "
                         + std::string(error.what()));
    }
    // Reached only through the catch; a successful open returns from inside the try.
    return AppDatabase::makeInMemory();
}

// The text after the last slash, or the whole text when there is none; "sarvo:core/org/acme" gives
// "acme".
std::string lastSegment(const QString& urn) {
    const qsizetype slash = urn.lastIndexOf(QLatin1Char('/'));
    return (slash < 0 ? urn : urn.mid(slash + 1)).toStdString();
}

} // namespace

// The initializers read options_, settings_ and db_, so those members must stay declared before
// the members that use them; openDatabase also fills temporaryDatabaseNotice_ while db_ is built.
AppModel::AppModel(AppModelOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemClock>()),
      suite_(options_.suite ? options_.suite : makeSarvoSuiteAccess()),
      settings_(openSettings(options_.settingsFile, QStringLiteral("ledra"))),
      aiSettings_(new AIBackendSettings(*settings_, this)), templateSettings_(new TemplateSettings(*settings_, this)),
      storageSettings_(new StorageSettings(*settings_, this)), db_(openDatabase(options_, temporaryDatabaseNotice_)),
      invoiceStore_(db_),
      webhookService_(std::make_shared<WebhookService>(WebhookStore(db_.writer(), db_.writer()), options_.webhooks)) {
    // The user pool runs line reads and writes and the AI work; the utility pool runs
    // reconciliation, refreshes, freeing of replaced lists and webhook triggers.
    userWork_ = std::make_unique<BackgroundWork>(4);
    utilityWork_ = std::make_unique<BackgroundWork>(2);
    // The notice is shown as the error from the start, before any refresh has run.
    lastError_ = temporaryDatabaseNotice_;
}

AppModel::~AppModel() {
    // Renders under way end now, while everything is still here; whoever waited for
    // one sees ending_ and stops.
    ending_ = true;
    // The start-up reconciliation stops between two invoices, the draft refresh
    // between two drafts' writes, and a reload of the lists (it only reads) ends
    // where it is, so the wait for the utility pool below is short; writes under way
    // end as they would.
    endingStop_.request_stop();
    invoiceOutput_.reset();
    // AI requests end now (transfers aborted, children killed), so the wait for the
    // user pool below is short.
    aiWork_.cancel();
    // The follower: its callback must not start anything any more.
    follower_.reset();
    // Stopped before the pools are reset, so the retry loop is not left running while the rest of
    // the model is torn down.
    webhookService_->stopRetryProcessor();
    userWork_.reset();
    utilityWork_.reset();
    // The webhook service's destructor waits for its loop and attempts.
}

// The utility pool is drained before the webhook wait because the triggers are posted there; only
// after they have run does the service know of every attempt to wait for.
void AppModel::waitForBackgroundWork() {
    userWork_->waitForDone();
    utilityWork_->waitForDone();
    webhookService_->waitForAttempts();
}

// Returns nothing on the on-disk database and the German refusal text while the temporary one is
// in use.
std::optional<QString> AppModel::persistenceRefusal() const {
    if (!temporaryDatabaseNotice_) {
        return std::nullopt;
    }
    return QStringLiteral("Nicht möglich, solange Ledra mit einer vorübergehenden Datenbank arbeitet: "
                          "Nummern, Veröffentlichungen, Exporte und Webhooks gingen beim Beenden "
                          "verloren oder würden doppelt vergeben.");
}

// Clearing the error also drops a remembered output failure, so a failure the user dismissed does
// not come back through restingError at the next refresh.
void AppModel::setLastError(const std::optional<QString>& text) {
    if (!text) {
        outputFailure_.reset();
    }
    lastError_ = text;
    emit lastErrorChanged();
}

// What a successful refresh leaves standing; the temporary-database notice wins over an output
// failure.
std::optional<QString> AppModel::restingError() const {
    return temporaryDatabaseNotice_ ? temporaryDatabaseNotice_ : outputFailure_;
}

void AppModel::setDeepLinkInvoiceID(const std::optional<QString>& id) {
    deepLinkInvoiceID_ = id;
    emit deepLinkInvoiceIDChanged();
}

void AppModel::failWith(const QString& text) {
    modelLog().error(text.toStdString());
    setLastError(text);
}

// Unlike failWith, this remembers the text as outputFailure_, so it survives later refreshes until
// the error is cleared.
void AppModel::failOutputWith(const QString& text) {
    outputFailure_ = text;
    failWith(text);
}

void AppModel::start() {
    // A second call does nothing; the follower and the start-up work are set up only once.
    if (started_) {
        return;
    }
    started_ = true;
    // 1. Start-up reconciliation: publish finished invoices missing from the suite
    //    graph. Not awaited; a failure is logged and retried at the next start. Not
    //    on the temporary database, whose invoices vanish at exit. Stopped when the
    //    model goes.
    if (!temporaryDatabaseNotice_) {
        // Runs on a worker, so it takes copies of the database handle, the time read once on the
        // GUI thread, and the stop token, and never touches the model.
        utilityWork_->post([db = db_, now = clock_->now(), stop = endingStop_.get_token()]() {
            try {
                InvoiceFinalizer(db).reconcileGraph(now, stop);
            } catch (const std::exception& error) {
                modelLog().error("start-up reconciliation failed: " + std::string(error.what()));
            } catch (...) {
                modelLog().error("start-up reconciliation failed");
            }
        });
    }

    // 1b. Every numbered invoice without archive entry is rendered and archived now
    //     (a render failure after finalisation is never retried otherwise).
    [](QPointer<AppModel> self) -> QCoro::Task<> {
        // The guard is a parameter, so it is copied into the coroutine frame; a lambda capture
        // would live in the temporary lambda object, which is gone once the call expression ends,
        // while the coroutine may still be suspended.
        if (self) {
            co_await self->archiveMissingDocuments();
        }
    }(this);

    // 2. First refresh.
    [](QPointer<AppModel> self) -> QCoro::Task<> {
        if (self) {
            co_await self->refresh();
        }
    }(this);

    // 3. Graph follower.
    GraphFollowerFactory makeFollower = options_.makeFollower;
    // An injected factory from the options is used as given; otherwise the suite's own follower is
    // built.
    if (!makeFollower) {
        // The QSettings object is built only for fileName(): the user-scope INI path of the
        // suite's app group, used as the follower's cursor file.
        const QString cursorFile =
            !options_.suiteSettingsFile.isEmpty()
                ? options_.suiteSettingsFile
                : QSettings(QSettings::IniFormat, QSettings::UserScope, QLatin1String(graph::Sarvo::appGroupIdentifier),
                            QLatin1String(graph::Sarvo::appGroupIdentifier))
                      .fileName();
        makeFollower = makeSarvoFollowerFactory(cursorFile);
    }
    {
        QPointer<AppModel> guard(this);
        // The guard is copied into the callback, so a callback arriving after the model was
        // destroyed finds it null and starts nothing.
        follower_ = makeFollower([guard]() {
            // On the follower's thread: only hand a refresh to the GUI thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard]() {
                    // This runs on the GUI thread, because the queued call goes through the
                    // application object's event loop; the guard is checked there before a refresh
                    // is started.
                    if (AppModel* model = guard.data()) {
                        [](QPointer<AppModel> self) -> QCoro::Task<> {
                            if (self) {
                                co_await self->refresh();
                            }
                        }(model);
                    }
                },
                Qt::QueuedConnection);
        });
        // A factory may return no follower; then changes in the graph reach the model only through
        // other refreshes.
        if (follower_) {
            follower_->start();
        }
    }

    // 4. Webhook retry loop; the service ignores a second start.
    webhookService_->startRetryProcessor(options_.webhookRetryInterval);
}

// ---------------------------------------------------------------- lookups

QString AppModel::orgURN(const QString& orgId) { return QStringLiteral("sarvo:core/org/") + lowerCaseURN(orgId); }

// Organizations are matched on the last URN segment with sameURNId; with no match, the segment
// itself is shown, so ".../org/acme" with no loaded organization gives "acme".
QString AppModel::orgName(const QString& urn) const {
    const std::string id = lastSegment(urn);
    for (const OrgOption& org : organizations_) {
        if (graph::sameURNId(org.id, id)) {
            return QString::fromStdString(org.name);
        }
    }
    return QString::fromStdString(id);
}

// The suite's titles are read afresh on each call; a missing URN, an unknown id, or any exception
// while reading gives nothing.
std::optional<QString> AppModel::engagementTitle(const std::optional<QString>& urn) const {
    if (!urn) {
        return std::nullopt;
    }
    std::map<std::string, std::string> titles;
    try {
        titles = suite_->engagementTitles();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto it = titles.find(lastSegment(*urn));
    if (it == titles.end()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->second);
}

// Finds the most common pair of increment and mode among this organization's time entries that
// have an increment, with a missing mode counted as "up". max_element returns the first of several
// equal maxima, so (15,"up") seen twice before (30,"down") is seen twice gives (15,"up").
// Organization ids are compared as exact strings.
std::optional<std::pair<int64_t, QString>> AppModel::sourceRounding(const QString& orgId) const {
    TimeEntryQueryResult result;
    try {
        result = suite_->timeEntries();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string id = orgId.toStdString();
    // Counted in first-seen order, so a tie goes to the pair seen first.
    std::vector<std::pair<std::pair<int64_t, std::string>, int64_t>> counts;
    for (const TimeEntrySnapshot& entry : result.entries) {
        if (entry.orgId != id || !entry.roundingIncrementMinutes) {
            continue;
        }
        const std::pair<int64_t, std::string> key{*entry.roundingIncrementMinutes, entry.roundingMode.value_or("up")};
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == key; });
        if (it == counts.end()) {
            counts.push_back({key, 1});
        } else {
            ++it->second;
        }
    }
    if (counts.empty()) {
        return std::nullopt;
    }
    auto best = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return std::pair{best->first.first, QString::fromStdString(best->first.second)};
}

// ---------------------------------------------------------------- figures

TimePoint AppModel::now() const { return clock_->now(); }

namespace {

// An invoice is open when it is final or sent and has no stornoOfInvoiceID; paid and canceled
// invoices never count.
bool isOpen(const InvoiceRecord& record) {
    return (record.state == "final" || record.state == "sent") && !record.stornoOfInvoiceID;
}

// Overdue means open with a due date strictly before now; an open invoice without a due date is
// never overdue.
bool isOverdue(const InvoiceRecord& record, TimePoint now) {
    return isOpen(record) && record.dueDate && *record.dueDate < now;
}

} // namespace

// Returns copies; the figures below sum in place instead.
std::vector<InvoiceRecord> AppModel::openInvoices() const {
    std::vector<InvoiceRecord> result;
    for (const InvoiceRecord& record : finishedInvoices_) {
        if (isOpen(record)) {
            result.push_back(record);
        }
    }
    return result;
}

std::vector<InvoiceRecord> AppModel::overdueInvoices() const {
    const TimePoint now = clock_->now();
    std::vector<InvoiceRecord> result;
    for (const InvoiceRecord& record : finishedInvoices_) {
        if (isOverdue(record, now)) {
            result.push_back(record);
        }
    }
    return result;
}

// The year of paidAt is compared with the current year in the current calendar; a paid invoice
// without paidAt is left out.
std::vector<InvoiceRecord> AppModel::paidThisYear() const {
    const Calendar calendar = Calendar::current();
    const int year = calendar.components(clock_->now()).year;
    std::vector<InvoiceRecord> result;
    for (const InvoiceRecord& record : finishedInvoices_) {
        if (record.state == "paid" && record.paidAt && calendar.components(*record.paidAt).year == year) {
            result.push_back(record);
        }
    }
    return result;
}

// The first five invoices that are not canceled, taken in the order of finishedInvoices_.
std::vector<InvoiceRecord> AppModel::recentInvoices() const {
    std::vector<InvoiceRecord> result;
    for (const InvoiceRecord& record : finishedInvoices_) {
        if (result.size() == 5) {
            break;
        }
        if (record.state != "canceled") {
            result.push_back(record);
        }
    }
    return result;
}

// Adds each invoice's gross cents to the sum of its own currency code, so amounts in different
// currencies are never mixed.
CurrencySums grossSums(const std::vector<InvoiceRecord>& invoices) {
    CurrencySums sums;
    for (const InvoiceRecord& record : invoices)
        sums.add(record.currencyCode, record.grossCents);
    return sums;
}

// The sums are taken over the model's list in place: with years of invoices, copies
// of every open invoice for each figure keep the GUI thread busy.
CurrencySums AppModel::openTotals() const {
    CurrencySums sums;
    for (const InvoiceRecord& record : finishedInvoices_)
        if (isOpen(record)) sums.add(record.currencyCode, record.grossCents);
    return sums;
}

CurrencySums AppModel::overdueTotals() const {
    const TimePoint now = clock_->now();
    CurrencySums sums;
    for (const InvoiceRecord& record : finishedInvoices_)
        if (isOverdue(record, now)) sums.add(record.currencyCode, record.grossCents);
    return sums;
}

// Unlike the other totals, this one goes through the copied list of paidThisYear.
CurrencySums AppModel::paidThisYearTotals() const { return grossSums(paidThisYear()); }

size_t AppModel::openInvoiceCount() const {
    return size_t(std::count_if(finishedInvoices_.begin(), finishedInvoices_.end(), isOpen));
}

size_t AppModel::overdueInvoiceCount() const {
    const TimePoint now = clock_->now();
    return size_t(std::count_if(finishedInvoices_.begin(), finishedInvoices_.end(),
                                [now](const InvoiceRecord& record) { return isOverdue(record, now); }));
}

// Nothing when no invoice is overdue; otherwise the smallest due date among the overdue ones.
std::optional<TimePoint> AppModel::earliestOverdueDueDate() const {
    const TimePoint now = clock_->now();
    std::optional<TimePoint> earliest;
    for (const InvoiceRecord& record : finishedInvoices_)
        if (isOverdue(record, now) && (!earliest || *record.dueDate < *earliest)) earliest = record.dueDate;
    return earliest;
}

// ---------------------------------------------------------------- refresh

QCoro::Task<> AppModel::refresh() {
    QPointer<AppModel> self(this);
    if (refreshRunning_) {
        // Coalesce: the running refresh makes one more run, which covers this request.
        // Waiters resume from the event loop when that run's promise finishes (or is
        // dropped because the model went away).
        refreshFollowUp_ = true;
        if (!nextRefreshRun_) {
            nextRefreshRun_ = std::make_shared<QPromise<void>>();
            nextRefreshRun_->start();
        }
        QFuture<void> covered = nextRefreshRun_->future();
        co_await covered;
        co_return;
    }
    // Set before the first suspension, so any refresh requested while this loop runs joins it
    // instead of starting a second one.
    refreshRunning_ = true;
    // Suppose refresh A is running and B and C arrive: both set the follow-up flag and await one
    // promise; A runs once more and finishes that promise, and B and C resume.
    do {
        refreshFollowUp_ = false;
        // The requests that arrived during the previous run are covered by this one.
        std::shared_ptr<QPromise<void>> covering = std::exchange(nextRefreshRun_, nullptr);
        // A run that fails returns early, but the loop still finishes the covering promise, so
        // waiters resume even after a failed run.
        co_await runRefreshOnce();
        // If the model went away, the covering promise is dropped unfinished; refreshRunning_ is
        // not reset, since nothing is left to read it.
        if (!self) {
            co_return;
        }
        if (covering) {
            covering->finish();
        }
    } while (refreshFollowUp_);
    // Reached only when no request arrived during the last run.
    refreshRunning_ = false;
}

QCoro::Task<> AppModel::runRefreshOnce() {
    QPointer<AppModel> self(this);
    // The ids of the drafts now shown; storedDraftIDs turns them into the set that later decides
    // which drafts are new and need an announcement.
    std::set<std::string> loadedDraftIDs;
    for (const InvoiceRecord& record : drafts_) {
        loadedDraftIDs.insert(record.id);
    }

    // The drafts before this run and the draft refresh, on a worker.
    auto serviceRunTask = runInBackground(
        *utilityWork_,
        [db = db_, suite = suite_, loadedDraftIDs = std::move(loadedDraftIDs),
         stop = endingStop_.get_token()]() mutable {
            // Taken before refreshDrafts, so drafts created by this refresh are missing from the
            // set and get announced below.
            std::set<std::string> previousIDs = storedDraftIDs(db, std::move(loadedDraftIDs));
            // A rule saved under another letter case counts for its customer's drafts.
            BillingRuleStore(db).moveToLowerCaseKeys();
            suite->refreshDrafts(db, stop);
            return previousIDs;
        },
        ownErrorText);
    const auto serviceRun = co_await serviceRunTask;
    if (!self) {
        co_return;
    }
    // On failure the run ends here, and every list stays as it was.
    if (serviceRun.error) {
        failWith(QString::fromStdString(*serviceRun.error));
        co_return;
    }
    const std::set<std::string>& previousIDs = *serviceRun.value;

    // Reading, grouping, summing and comparing on a worker as well; the GUI thread
    // only takes over the finished lists and signals those that changed.
    const uint64_t linesSerial = ++linesReadSerial_;
    auto reloadTask = runInBackground(
        *utilityWork_,
        [db = db_, suite = suite_, previous = loadedLists_, stop = endingStop_.get_token()]() {
            return reloadModelLists(
                db, *suite, previous,
                [](const std::string& urn) {
                    modelLog().error("unbilled summary: skipped an entry whose amount overflows: " + urn);
                },
                stop);
        },
        ownErrorText);
    auto reloadRun = co_await reloadTask;
    if (!self) {
        co_return;
    }
    if (reloadRun.error) {
        failWith(QString::fromStdString(*reloadRun.error));
        co_return;
    }
    ModelReload& reload = *reloadRun.value;
    auto retired = std::make_shared<ModelLists>();
    // A list the reload did not return leaves the member untouched; otherwise the old list moves
    // into retired and the signal fires only when the reload marked it as changed. Slots run
    // during the takeover, so they may see some lists new and others still old.
    auto takeOver = [&](auto& member, auto& loaded, auto& retiredSlot, bool changed, void (AppModel::*signal)()) {
        if (!loaded) {
            return;
        }
        retiredSlot = std::move(member);
        member = std::move(*loaded);
        if (changed) {
            emit(this->*signal)();
        }
    };
    ModelLists& lists = reload.lists;
    takeOver(drafts_, lists.drafts, retired->drafts, reload.changed.drafts, &AppModel::draftsChanged);
    takeOver(finishedInvoices_, lists.finishedInvoices, retired->finishedInvoices, reload.changed.finishedInvoices,
             &AppModel::finishedInvoicesChanged);
    takeOver(organizations_, lists.organizations, retired->organizations, reload.changed.organizations,
             &AppModel::organizationsChanged);
    takeOver(engagementCountByOrg_, lists.engagementCountByOrg, retired->engagementCountByOrg,
             reload.changed.engagementCountByOrg, &AppModel::engagementCountByOrgChanged);
    takeOver(unbilledSummary_, lists.unbilledSummary, retired->unbilledSummary, reload.changed.unbilledSummary,
             &AppModel::unbilledSummaryChanged);
    // Take reload serial 7: an invoice whose lines were applied by a read with serial 8 keeps its
    // shown lines (or loses them from the new map if none are shown), while entries at 7 or below
    // are dropped, because the reload read after them.
    if (lists.linesByInvoice) {
        // An invoice whose lines were re-read after this reload started keeps them.
        for (auto applied = linesAppliedSerial_.begin(); applied != linesAppliedSerial_.end();) {
            if (applied->second <= linesSerial) {
                applied = linesAppliedSerial_.erase(applied);
                continue;
            }
            if (const auto shown = linesByInvoice_.find(applied->first); shown != linesByInvoice_.end()) {
                (*lists.linesByInvoice)[applied->first] = shown->second;
            } else {
                lists.linesByInvoice->erase(applied->first);
            }
            ++applied;
        }
        // A line read with serial 7 or below that is still running is now refused by
        // takesOverLines, because the reload read after it.
        linesReloadSerial_ = linesSerial;
    }
    takeOver(linesByInvoice_, lists.linesByInvoice, retired->linesByInvoice, reload.changed.linesByInvoice,
             &AppModel::linesByInvoiceChanged);
    // Replaced only after a reload that returned, so a failed run compares against the same state
    // next time.
    loadedLists_ = std::move(reload.kept);
    // The replaced lists are freed on a worker, not on the GUI thread.
    utilityWork_->post([retired = std::move(retired)]() mutable { retired.reset(); });
    // The lists that were read are already taken over; a reported error still stops the clearing
    // of errors and the draft announcements.
    if (reload.error) {
        failWith(QString::fromStdString(*reload.error));
        co_return;
    }

    // A refresh clears an earlier error, but never the notice of the temporary database
    // or a failed start-up export that the user has not dismissed.
    setLastError(restingError());

    // Guards against the same id appearing twice in drafts_, so each new draft is announced once.
    std::set<std::string> announced;
    for (const InvoiceRecord& record : drafts_) {
        if (!previousIDs.contains(record.id) && announced.insert(record.id).second) {
            triggerWebhook("invoice_drafted", record);
        }
    }
}

// The payload is built on the GUI thread because orgName reads organizations_; only the service
// call goes to a worker.
void AppModel::triggerWebhook(const char* event, const InvoiceRecord& record) {
    if (temporaryDatabaseNotice_) {
        // Drafts of the temporary database are made again at the next start and
        // would be announced twice.
        modelLog().info(std::string("webhook ") + event + " not sent: temporary database");
        return;
    }
    const nlohmann::json payload =
        toJson(WebhookPayloadBuilder::payload(record, orgName(QString::fromStdString(record.orgURN)).toStdString()));
    // The copied shared pointer keeps the service alive for the posted work even if the model is
    // destroyed first.
    std::shared_ptr<WebhookService> service = webhookService_;
    std::string eventText = event;
    // Not awaited: the service stores and retries deliveries itself.
    utilityWork_->post([service, eventText, payload]() {
        try {
            service->trigger(eventText, payload);
        } catch (const std::exception& error) {
            modelLog().error("webhook trigger failed: " + std::string(error.what()));
        } catch (...) {
            modelLog().error("webhook trigger failed");
        }
    });
}

// ---------------------------------------------------------------- drafts and billing

QCoro::Task<> AppModel::setBundleLines(QString invoiceID, bool enabled) {
    // The write runs on the GUI thread, unlike the line writes below; a full refresh then shows
    // its effect.
    try {
        invoiceStore_.setBundleLines(invoiceID.toStdString(), enabled);
    } catch (const std::exception& error) {
        failWith(errorText(error));
        co_return;
    }
    co_await refresh();
}

QCoro::Task<> AppModel::setTemplate(QString invoiceID, std::optional<QString> templateID) {
    try {
        invoiceStore_.setTemplate(invoiceID.toStdString(),
                                  templateID ? std::optional(templateID->toStdString()) : std::nullopt);
    } catch (const std::exception& error) {
        failWith(errorText(error));
        co_return;
    }
    co_await refresh();
}

// Saves only when the grouping differs, and returns true once the rule is in place and the model
// outlived the refresh, even if that refresh reported an error.
QCoro::Task<bool> AppModel::setBillingGrouping(bool perClient, QString orgId) {
    try {
        const BillingRuleStore rules(db_);
        // Rules saved under another letter case are moved first, so the lookup under the
        // lowercased organization URN finds them.
        rules.moveToLowerCaseKeys();
        BillingRuleRecord rule = rules.rule(orgURN(orgId).toStdString());
        const std::string target = perClient ? "perClient" : "perEngagement";
        if (rule.grouping != target) {
            rule.grouping = target;
            rules.save(rule);
        }
    } catch (const std::exception& error) {
        failWith(groupingFailed(error));
        co_return false;
    }
    QPointer<AppModel> self(this);
    co_await refresh();
    co_return static_cast<bool>(self);
}

// After switching to per-client grouping and refreshing, it returns the first draft of this
// organization without an engagement, which is the combined draft, or nothing when the switch
// failed or no such draft exists.
QCoro::Task<std::optional<InvoiceRecord>> AppModel::startCombinedBilling(QString orgId) {
    QPointer<AppModel> self(this);
    const bool grouped = co_await setBillingGrouping(true, orgId);
    if (!grouped || !self) {
        co_return std::nullopt;
    }
    const std::string urn = orgURN(orgId).toStdString();
    for (const InvoiceRecord& record : drafts_) {
        if (record.orgURN == urn && !record.engagementURN) {
            co_return record;
        }
    }
    co_return std::nullopt;
}

// A read failure shows the German text and returns nothing, so the caller gets no default rule
// that it could save over the stored one.
std::optional<BillingRuleRecord> AppModel::loadBillingRule(const QString& urn) {
    try {
        const BillingRuleStore rules(db_);
        rules.moveToLowerCaseKeys();
        return rules.rule(lowerCaseURN(urn).toStdString());
    } catch (const std::exception& error) {
        failWith(ruleReadFailed(error));
        return std::nullopt;
    }
}

// The key is lowercased before saving, to match loadBillingRule; the refresh is started and not
// awaited, so true means only that the save succeeded.
bool AppModel::saveBillingRule(BillingRuleRecord rule) {
    rule.orgURN = lowercasedRoot(rule.orgURN);
    try {
        const BillingRuleStore rules(db_);
        rules.moveToLowerCaseKeys();
        rules.save(rule);
    } catch (const std::exception& error) {
        failWith(ruleSaveFailed(error));
        return false;
    }
    [](QPointer<AppModel> self) -> QCoro::Task<> {
        if (self) {
            co_await self->refresh();
        }
    }(this);
    return true;
}

// ---------------------------------------------------------------- lines

QCoro::Task<> AppModel::loadLines(QString invoiceID) {
    QPointer<AppModel> self(this);
    const std::string id = invoiceID.toStdString();
    // Taken before the read is posted: it sees every write finished by now.
    const uint64_t serial = ++linesReadSerial_;
    auto fetchedTask = runInBackground(
        *userWork_,
        [store = invoiceStore_, id, afterRead = options_.afterLinesRead]() {
            auto lines = store.fetchLines(id);
            if (afterRead) {
                afterRead(id);
            }
            return lines;
        },
        ownErrorText);
    const auto fetched = co_await fetchedTask;
    if (!self) {
        co_return;
    }
    if (fetched.error) {
        failWith(QString::fromStdString(*fetched.error));
        co_return;
    }
    if (!takesOverLines(id, serial)) {
        // A newer read already landed: these lines would undo a later edit.
        co_return;
    }
    // Replaces only this invoice's entry; the lines of other invoices are untouched.
    linesByInvoice_[id] = *fetched.value;
    emit linesByInvoiceChanged();
}

// Reads 3 and 4 of one invoice run at once and 4 lands first: applied becomes 4, then 3 is
// refused. Reads at or below the last reload's serial are refused too. operator[] adds a zero
// entry on the first call, and the next reload drops such entries.
bool AppModel::takesOverLines(const std::string& invoiceID, uint64_t serial) {
    uint64_t& applied = linesAppliedSerial_[invoiceID];
    if (serial <= std::max(applied, linesReloadSerial_)) {
        return false;
    }
    applied = serial;
    return true;
}

// Reads on the GUI thread; a failed fetch, a missing invoice or an invoice that is no longer a
// shown draft changes nothing and shows no error.
QCoro::Task<> AppModel::reloadDraft(QString invoiceID) {
    std::optional<InvoiceRecord> record;
    try {
        record = invoiceStore_.fetch(invoiceID.toStdString());
    } catch (const std::exception&) {
        co_return;
    }
    if (!record) {
        co_return;
    }
    auto it = std::find_if(drafts_.begin(), drafts_.end(), [&](const InvoiceRecord& r) { return r.id == record->id; });
    if (it == drafts_.end()) {
        co_return;
    }
    *it = std::move(*record);
    emit draftsChanged();
}

// The lines first, then the draft's own record, so both show the write; the second step is skipped
// once the model is gone.
QCoro::Task<> AppModel::afterLineWrite(QString invoiceID) {
    QPointer<AppModel> self(this);
    co_await loadLines(invoiceID);
    if (!self) {
        co_return;
    }
    co_await reloadDraft(invoiceID);
}

// The write runs on the user pool; after a failed write, nothing is read again.
QCoro::Task<> AppModel::writeLines(QString invoiceID, std::function<void(const InvoiceStore&)> write) {
    QPointer<AppModel> self(this);
    auto writtenTask = runInBackground(
        *userWork_, [store = invoiceStore_, write = std::move(write)]() { write(store); }, ownErrorText);
    const auto written = co_await writtenTask;
    if (!self) {
        co_return;
    }
    if (written.error) {
        failWith(QString::fromStdString(*written.error));
        co_return;
    }
    co_await afterLineWrite(invoiceID);
}

// The invoice whose lines are read again comes from the line itself.
QCoro::Task<> AppModel::saveLine(InvoiceLineRecord line) {
    const QString invoiceID = QString::fromStdString(line.invoiceID);
    auto task = writeLines(invoiceID, [line](const InvoiceStore& store) { store.saveLine(line); });
    co_await task;
}

QCoro::Task<> AppModel::addUserLine(QString invoiceID) {
    const std::string id = invoiceID.toStdString();
    auto task = writeLines(invoiceID, [id](const InvoiceStore& store) { store.addUserLine(id); });
    co_await task;
}

// Automatic lines go through tombstoneLine, while user lines are deleted outright by
// deleteUserLine below.
QCoro::Task<> AppModel::removeAutoLine(QString lineID, QString invoiceID) {
    const std::string id = lineID.toStdString();
    auto task = writeLines(invoiceID, [id](const InvoiceStore& store) { store.tombstoneLine(id); });
    co_await task;
}

QCoro::Task<> AppModel::deleteUserLine(QString lineID, QString invoiceID) {
    const std::string id = lineID.toStdString();
    auto task = writeLines(invoiceID, [id](const InvoiceStore& store) { store.deleteUserLine(id); });
    co_await task;
}

} // namespace ledra::app
