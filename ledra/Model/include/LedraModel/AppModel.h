// The desktop program's one model: it owns the invoice database, its stores, the
// webhook service, the settings and the graph follower for the program's life, holds
// the observable state the screens show and carries out the operations they start.
//
// Threading: an AppModel lives on the GUI thread; every accessor and operation is
// called there. Operations are coroutines started on the GUI thread; their background
// work runs on thread pools with copies of what it needs and never touches the model.
// Each observable field has a change signal, emitted after the field changed.
// A failed operation ends in lastError() (the error's own text); operations do not
// throw.
#pragma once

#include "LedraAI/LinePrompt.h"
#include "LedraAI/LineSuggestion.h"
#include "LedraModel/Formatters.h"
#include "LedraModel/InvoiceOutput.h"
#include "LedraModel/Settings.h"
#include "LedraModel/SuiteAccess.h"
#include "LedraModel/UnbilledSummary.h"
#include "Platform/Cancellation.h"
#include "Platform/Time.h"
#include "SarvoAI/LLMChat.h"
#include "SarvoWebhooks/WebhookService.h"
#include "Storage/AppDatabase.h"
#include "Storage/BillingRuleStore.h"
#include "Storage/InvoiceRecords.h"
#include "Storage/InvoiceStore.h"

#include <QObject>
#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

class QSettings;

namespace ledra::app {

class BackgroundWork;
struct ModelLists;

// The invoices' gross amounts summed per currency.
CurrencySums grossSums(const std::vector<InvoiceRecord>& invoices);

struct AppModelOptions {
    // The per-user settings file (INI); empty: QSettings' user-scope file of "ledra".
    QString settingsFile{};
    // The suite's shared settings (the follower's cursor); empty: the user-scope INI
    // file of "QF7KX3ZMW8.sarvo".
    QString suiteSettingsFile{};
    // The invoice database file; empty: <XDG data home>/ledra/ledra.sqlite.
    std::optional<std::filesystem::path> databaseFile{};
    // The suite graph and the draft refresh; empty: makeSarvoSuiteAccess().
    std::shared_ptr<const SuiteAccess> suite{};
    // Makes the graph follower at start; empty: makeSarvoFollowerFactory(suiteSettingsFile).
    GraphFollowerFactory makeFollower{};
    WebhookServiceOptions webhooks{};
    std::chrono::duration<double> webhookRetryInterval = std::chrono::seconds(30);
    // The current time of the figures; empty: the system clock.
    std::shared_ptr<const Clock> clock{};
    // The longest one description request may take, backend and all.
    std::chrono::milliseconds aiRequestDeadline = std::chrono::minutes(5);
    // Runs on the worker after a re-read of one invoice's lines (its id), before they
    // are handed over; tests hold a read back with it to land it after a newer one.
    std::function<void(const std::string&)> afterLinesRead{};
};

class AppModel : public QObject {
    Q_OBJECT
public:
    // Opens the database; when it cannot be opened, runs on an in-memory database
    // and says so in lastError() and temporaryDatabaseNotice().
    explicit AppModel(AppModelOptions options = {}, QObject* parent = nullptr);
    // Cancels the AI requests under way (their transfers and child processes end),
    // stops the graph follower and the webhook retry loop and waits for the model's
    // background work, so no callback reaches a destroyed model.
    ~AppModel() override;

    // Launches the start-up reconciliation, the first refresh, the graph follower and
    // the webhook retry loop; returns at once. Only the first call does so: the model
    // starts once per process, however many windows show it.
    void start();
    bool hasStarted() const { return started_; }

    // ---- observable state
    const std::vector<InvoiceRecord>& drafts() const { return drafts_; }
    const std::vector<InvoiceRecord>& finishedInvoices() const { return finishedInvoices_; }
    const std::vector<OrgOption>& organizations() const { return organizations_; }
    const std::map<std::string, int64_t>& engagementCountByOrg() const { return engagementCountByOrg_; }
    const UnbilledSummary& unbilledSummary() const { return unbilledSummary_; }
    const std::map<std::string, std::vector<InvoiceLineRecord>>& linesByInvoice() const { return linesByInvoice_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    // Nothing: the user dismissed the message; a lasting notice (temporary database,
    // failed rendering, archiving or export of a final invoice) is kept until then.
    void setLastError(const std::optional<QString>& text);
    const std::optional<QString>& deepLinkInvoiceID() const { return deepLinkInvoiceID_; }
    void setDeepLinkInvoiceID(const std::optional<QString>& id);

    // ---- the in-memory fallback
    // True when the database could not be opened and the model runs on a database
    // that is lost at exit.
    bool isDatabaseTemporary() const { return temporaryDatabaseNotice_.has_value(); }
    // The persistent German banner text for that case (path and cause); nothing otherwise.
    const std::optional<QString>& temporaryDatabaseNotice() const { return temporaryDatabaseNotice_; }
    // The German refusal for operations that number, publish, export or send while on
    // the temporary database; nothing when they may run.
    std::optional<QString> persistenceRefusal() const;

    // ---- owned parts
    const AppDatabase& db() const { return db_; }
    const InvoiceStore& invoiceStore() const { return invoiceStore_; }
    const std::shared_ptr<WebhookService>& webhookService() const { return webhookService_; }
    // The webhook store on the invoice database, the one the webhook service uses.
    WebhookStore webhookStore() const { return WebhookStore(db_.writer(), db_.writer()); }
    // The transport of the webhook service (empty: WebhookService::defaultTransport()),
    // which the settings' test delivery sends through as well.
    const WebhookTransport& webhookTransport() const { return options_.webhooks.transport; }
    const SuiteAccess& suite() const { return *suite_; }
    const std::shared_ptr<const SuiteAccess>& sharedSuite() const { return suite_; }
    AIBackendSettings& aiSettings() const { return *aiSettings_; }
    TemplateSettings& templateSettings() const { return *templateSettings_; }
    StorageSettings& storageSettings() const { return *storageSettings_; }
    bool hasFollower() const { return follower_ != nullptr; }

    // ---- lookups
    // The name of the organisation named by the URN's last "/" segment; that segment
    // itself when no loaded organisation has it.
    QString orgName(const QString& urn) const;
    // The title of the engagement named by the URN's last segment; nothing for an
    // absent URN (the graph is not read then) or an unknown engagement.
    std::optional<QString> engagementTitle(const std::optional<QString>& urn) const;
    // The rounding (increment minutes, mode) most of the customer's time entries carry.
    std::optional<std::pair<int64_t, QString>> sourceRounding(const QString& orgId) const;
    // "sarvo:core/org/<lower-case id>" (ICU root lower-casing, as the draft refresh
    // forms it): the one key of a customer's drafts and billing rule.
    static QString orgURN(const QString& orgId);

    // The current time of the figures (the clock of the options).
    TimePoint now() const;

    // ---- figures over finishedInvoices(), computed on every call
    std::vector<InvoiceRecord> openInvoices() const;
    std::vector<InvoiceRecord> overdueInvoices() const;
    std::vector<InvoiceRecord> paidThisYear() const;
    std::vector<InvoiceRecord> recentInvoices() const;
    // Gross sums of the three lists, per currency.
    CurrencySums openTotals() const;
    CurrencySums overdueTotals() const;
    CurrencySums paidThisYearTotals() const;
    // The sizes of the first two lists, and the earliest due date of the overdue ones,
    // without copying them.
    size_t openInvoiceCount() const;
    size_t overdueInvoiceCount() const;
    std::optional<TimePoint> earliestOverdueDueDate() const;

    // ---- operations
    // Rebuilds the drafts and reloads every list. Overlapping calls coalesce: one run
    // plus at most one follow-up; each caller resumes after a run that began after
    // its call.
    QCoro::Task<> refresh();

    QCoro::Task<> setBundleLines(QString invoiceID, bool enabled);
    QCoro::Task<> setTemplate(QString invoiceID, std::optional<QString> templateID);
    QCoro::Task<bool> setBillingGrouping(bool perClient, QString orgId);
    QCoro::Task<std::optional<InvoiceRecord>> startCombinedBilling(QString orgId);
    // The customer's billing rule under the lower-case form of the URN (the store's
    // defaults when none is stored), after moving rules stored under another letter
    // case to that key. A failure: nothing, with the German reason in lastError().
    std::optional<BillingRuleRecord> loadBillingRule(const QString& orgURN);
    // Stores the rule under the lower-case form of its URN, then starts a refresh
    // without waiting for it. A failure: false, the German reason in lastError(), no
    // refresh.
    bool saveBillingRule(BillingRuleRecord rule);

    QCoro::Task<> loadLines(QString invoiceID);
    QCoro::Task<> saveLine(InvoiceLineRecord line);
    QCoro::Task<> addUserLine(QString invoiceID);
    QCoro::Task<> removeAutoLine(QString lineID, QString invoiceID);
    QCoro::Task<> deleteUserLine(QString lineID, QString invoiceID);
    QCoro::Task<> reloadDraft(QString invoiceID);

    // ---- documents: assembly, rendering, archive and export
    // The invoice's document (lines without hidden ones, in position order); throws
    // only database errors (InvoiceAssembly::makeDocument).
    InvoiceDocument makeDocument(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>& lines) const;
    // The template preview's document; never fails.
    InvoiceDocument previewDocument() const;
    // Renders, archives and (with automatic export) exports a numbered invoice once;
    // a failure stays in lastError() (refreshes keep it) until the user dismisses it.
    QCoro::Task<> renderAndArchive(InvoiceRecord invoice);
    ExportPathParts exportURL(const InvoiceRecord& invoice, const QString& number) const;
    // Writes every archived invoice of finishedInvoices() into the export tree again.
    QCoro::Task<ExportCounts> exportAllArchived();
    // Start-up: renders and archives every numbered invoice without archive entry and
    // exports the archived ones whose export is still owed, under the organisations it
    // reads itself. A failure stays in lastError() (refreshes keep it) until the user
    // dismisses it with setLastError(nothing).
    QCoro::Task<> archiveMissingDocuments();
    // Made on first use (lazily, hence const).
    InvoiceOutput& invoiceOutput() const;

    // ---- invoice actions
    // A state action: runs on a pool thread with the database, the invoice id and the
    // current time; throws what the finaliser throws.
    using StateAction = std::function<void(const AppDatabase& db, const std::string& invoiceID, TimePoint now)>;
    // Finalises the draft: number, render and archive, graph, refresh, "invoice_finalized".
    QCoro::Task<> finalize(QString invoiceID);
    // Cancels a final or sent invoice by a cancellation invoice, which is rendered and
    // archived; then "invoice_canceled" (state before) and "invoice_finalized".
    QCoro::Task<> cancelInvoice(QString invoiceID);
    // Runs the action, refreshes and emits the event token for the invoice.
    QCoro::Task<> performTransition(QString event, QString invoiceID, StateAction action);
    static void markSentAction(const AppDatabase& db, const std::string& invoiceID, TimePoint now);
    static void markPaidAction(const AppDatabase& db, const std::string& invoiceID, TimePoint now);
    // The German text of a finaliser failure; any other error's own text.
    static QString finalizeErrorMessage(const std::exception& error);

    // ---- AI wording of the automatic lines
    // A new chat client for the backend the AI settings select (read anew each call);
    // nothing, with the reason in lastError(), when that backend cannot be used.
    std::shared_ptr<LLMChat> makeChatClient();
    // The describer's suggestions for the automatic lines of the draft as loaded in
    // linesByInvoice(); writes nothing. Unlike the other operations it throws:
    // AIBackendError, LineDescriberError or the backend's own error; the AI layer's
    // time-out error after AppModelOptions::aiRequestDeadline; OperationCancelled when
    // `cancel` fires or the model is released first. Runs on the model's own pool.
    QCoro::Task<std::vector<LineSuggestion>> suggestDescriptions(QString invoiceID, CancellationToken cancel = {});

    // Waits for the model's background work (tests and teardown).
    void waitForBackgroundWork();

signals:
    void draftsChanged();
    void finishedInvoicesChanged();
    void organizationsChanged();
    void engagementCountByOrgChanged();
    void unbilledSummaryChanged();
    void linesByInvoiceChanged();
    void lastErrorChanged();
    void deepLinkInvoiceIDChanged();

private:
    QCoro::Task<> runRefreshOnce();
    QCoro::Task<> afterLineWrite(QString invoiceID);
    // Whether a read of the invoice's lines that started with `serial` is newer than
    // the lines shown, which it then replaces; an older read is dropped.
    bool takesOverLines(const std::string& invoiceID, uint64_t serial);
    // Runs one line write on the user pool, then reloads the invoice's lines and draft;
    // a failure ends in lastError.
    QCoro::Task<> writeLines(QString invoiceID, std::function<void(const InvoiceStore&)> write);
    void triggerWebhook(const char* event, const InvoiceRecord& record);
    void failWith(const QString& text);
    // Runs the finaliser step on the user pool (its failure: lastError = mapError),
    // then refreshes, clears lastError, reads the invoice again and emits `event`
    // for it; a failing re-read is reported (finalizeErrorMessage) or dropped.
    QCoro::Task<> runThenAnnounce(std::string id, StateAction step,
                                  std::function<std::string(const std::exception&)> mapError, std::string event,
                                  bool reportReadError);
    // The stored cancellation invoice of an invoice, if any (read errors: none).
    std::optional<InvoiceRecord> storedCancellation(const std::string& originalID) const;

    // ---- AI wording helpers
    // The invoice for the AI context: the loaded draft, else the stored record (a read
    // error counts as none).
    std::optional<InvoiceRecord> invoiceForAI(const QString& invoiceID) const;
    // The title of the invoice's engagement; empty when the invoice, its engagement or
    // the title is missing, or the titles cannot be read.
    std::string engagementName(const QString& invoiceID) const;
    // The delivery period as German month and year in the current time zone: "Mai 2025",
    // or "Mai 2025 – Juni 2025" across months; empty without both delivery dates.
    std::string deliveryPeriodText(const QString& invoiceID) const;
    // One context per line, in order, with the full texts of the readable recap files of
    // the line's meetings. Never fails; runs on a pool thread.
    static std::vector<LineContext> makeLineContexts(const SuiteAccess& suite,
                                                     const std::vector<InvoiceLineRecord>& lines,
                                                     const std::string& engagementName, const std::string& period);
    // The hours the invoice prints: minutes / 60 in hundredths, de_DE without grouping and
    // with 0 to 2 fraction digits: 90 -> "1,5", 100 -> "1,67", 120 -> "2".
    static std::string hoursText(int64_t minutes);

    AppModelOptions options_;
    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<const SuiteAccess> suite_;

    std::vector<InvoiceRecord> drafts_;
    std::vector<InvoiceRecord> finishedInvoices_;
    std::vector<OrgOption> organizations_;
    std::map<std::string, int64_t> engagementCountByOrg_;
    UnbilledSummary unbilledSummary_;
    std::map<std::string, std::vector<InvoiceLineRecord>> linesByInvoice_;
    // Reads of lines finish out of order on the pools: each read takes the next serial
    // when it starts, and lines are replaced only by a read newer than the one that
    // put them there (per invoice; a whole reload counts for every invoice).
    uint64_t linesReadSerial_ = 0;
    std::map<std::string, uint64_t> linesAppliedSerial_;
    uint64_t linesReloadSerial_ = 0;
    std::optional<QString> lastError_;
    std::optional<QString> deepLinkInvoiceID_;
    std::optional<QString> temporaryDatabaseNotice_;
    // The last failure of rendering, archiving or exporting a final invoice (after
    // finalising or cancelling, or in the start-up pass), until the user dismisses it:
    // the invoice is final while its documents or its export are missing.
    std::optional<QString> outputFailure_;
    // lastError = text, kept through refreshes as outputFailure_.
    void failOutputWith(const QString& text);
    // What lastError falls back to when an operation clears it.
    std::optional<QString> restingError() const;

    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<QSettings> suiteSettings_;
    AIBackendSettings* aiSettings_ = nullptr;
    TemplateSettings* templateSettings_ = nullptr;
    StorageSettings* storageSettings_ = nullptr;

    AppDatabase db_;
    InvoiceStore invoiceStore_;
    std::shared_ptr<WebhookService> webhookService_;
    std::unique_ptr<GraphFollower> follower_;
    mutable std::unique_ptr<InvoiceOutput> invoiceOutput_;

    // Cancelled when the model is released: ends its AI requests.
    CancellationSource aiWork_;
    // Requested when the model is released: the start-up reconciliation stops after
    // the invoice it is publishing (the next start publishes the rest), and a reload
    // of the lists ends at once.
    std::stop_source endingStop_;
    // User-initiated work; utility work (refresh service, webhooks, reconciliation).
    std::unique_ptr<BackgroundWork> userWork_;
    std::unique_ptr<BackgroundWork> utilityWork_;

    bool started_ = false;
    // Set first in the destructor: the output's renders end there, and the coroutines
    // that waited for them must not go on into a model being destroyed.
    bool ending_ = false;

    // The lists of the last reload, which the next one compares with off the GUI thread.
    std::shared_ptr<const ModelLists> loadedLists_;

    // Refresh coalescing.
    bool refreshRunning_ = false;
    bool refreshFollowUp_ = false;
    std::shared_ptr<QPromise<void>> nextRefreshRun_;
};

} // namespace ledra::app
