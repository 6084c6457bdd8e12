// The Qt WebEngine module: the pages the renderer prints with and the web view of the
// template previews, behind the interfaces of Rendering/WebEngine.h.
#include "RenderFolderInterceptor.h"
#include "RenderJob.h"
#include "WebGraphics.h"

#include "Rendering/WebEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ledra::webengine {

namespace {

// A page is locked down the same way wherever it is made.
void lockDown(QWebEnginePage& page) {
    QWebEngineSettings* settings = page.settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
}

// Whether the process still runs (a zombie that its parent has not reaped yet has ended).
bool processRuns(qint64 pid) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (name) S ...": the state follows the last parenthesis.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Ends a page, then its profile once the engine has finished with the page. A deleted
// page's renderer process host goes some turns of the event loop later, and the engine
// fails a check when a profile ends while a host of it is left; so the profile is
// deleted from the event loop once the page's renderer process has ended, no sooner
// than `grace` and no later than `limit` after the page (as Chromium's own browser waits
// for the hosts of a profile before it ends it). When the application ends first, the
// profile is left to Qt WebEngine, which ends the profiles that are left after running
// the pages' pending teardown, before the application goes.
constexpr std::chrono::milliseconds retirementGrace{500};
constexpr std::chrono::seconds retirementLimit{10};

void endPageThenProfile(QWebEnginePage* page, QWebEngineProfile* profile) {
    const qint64 renderer = page != nullptr ? page->renderProcessPid() : 0;
    delete page;
    if (profile == nullptr) return;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // A child of the application, not of anything that the caller deletes: it outlives
    // the page's owner and never deletes the profile itself.
    auto* poll = new QTimer(application);
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, profile = QPointer<QWebEngineProfile>(profile), renderer, start] {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited < retirementGrace) return;
        if (processRuns(renderer) && waited < retirementLimit) return;
        poll->stop();
        poll->deleteLater();
        delete profile.data();
    });
    poll->start(std::chrono::milliseconds(50));
}

// How long a page deleted while it prints is kept for its print to end.
constexpr std::chrono::seconds printEndLimit{10};

// The pages kept for their print to end. Never destroyed: a page still kept when the
// process ends stays reachable instead of counting as lost.
std::vector<QWebEnginePage*>& keptPages() {
    static auto* pages = new std::vector<QWebEnginePage*>();
    return *pages;
}

// Run by the application's destructor before Qt WebEngine ends what is left: the kept
// pages get up to printEndLimit to end their prints and go, since a page still there
// would outlive its profile, which Qt WebEngine ends then.
void awaitKeptPagesAtExit() {
    const auto start = std::chrono::steady_clock::now();
    while (!keptPages().empty() && std::chrono::steady_clock::now() - start < printEndLimit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a page whose print is under way, then its profile. The engine fails a check when
// a page is deleted while it makes the page's PDF (and its late answer would reach the
// deleted page), so the page is kept, without parent, until its print has ended, its
// renderer process has gone or printEndLimit has passed; then it goes as
// endPageThenProfile says. When the application ends first, its destructor waits for
// them (awaitKeptPagesAtExit).
void endPrintingPageThenProfile(QWebEnginePage* page, QWebEngineProfile* profile) {
    QCoreApplication* application = QCoreApplication::instance();
    if (page == nullptr || application == nullptr) {
        endPageThenProfile(page, profile);
        return;
    }
    page->setParent(nullptr);
    // Post routines run in reverse order: this one before Qt WebEngine's, which was
    // added when the engine started.
    static const bool awaitedAtExit = (qAddPostRoutine(awaitKeptPagesAtExit), true);
    static_cast<void>(awaitedAtExit);
    keptPages().push_back(page);
    auto* waiting = new QObject(application);
    const auto end = [waiting, page, profile] {
        std::vector<QWebEnginePage*>& kept = keptPages();
        const auto found = std::find(kept.begin(), kept.end(), page);
        if (found == kept.end()) return;
        kept.erase(found);
        waiting->deleteLater();
        endPageThenProfile(page, profile);
    };
    // Queued: a page is never deleted inside one of its own signals.
    QObject::connect(page, &QWebEnginePage::pdfPrintingFinished, waiting, end, Qt::QueuedConnection);
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, waiting, end, Qt::QueuedConnection);
    QTimer::singleShot(printEndLimit, waiting, end);
}

// A page on its own off-the-record profile (no storage name: no cookies, cache or
// history reach the disk). After a watchdog timeout both are replaced, so a page that
// is still busy keeps neither its renderer process nor its state.
class WebPrintPage final : public QObject, public PrintPage {
public:
    WebPrintPage() { createPage(); }

    ~WebPrintPage() override {
        // An abandoned print hears nothing more from the page; then the page goes (once
        // the engine has answered, when it is making the PDF), and its profile once the
        // engine has finished with the page.
        bool printing = false;
        for (RenderJob* job : findChildren<RenderJob*>(Qt::FindDirectChildrenOnly)) {
            printing = printing || job->isPrinting();
            delete job;
        }
        if (printing)
            endPrintingPageThenProfile(page_, profile_);
        else
            endPageThenProfile(page_, profile_);
        page_ = nullptr;
        profile_ = nullptr;
    }

    void print(const PrintJob& job, std::function<void(std::optional<PDFRenderError>)> done) override {
        auto* render =
            new RenderJob(page_, job.pageUrl, job.outputPath, job.pageConfig, job.readinessPollInterval, this);
        interceptor_->setRenderFolder(job.folder);
        connect(render, &RenderJob::finished, this, [this, render, done = std::move(done)]() mutable {
            std::optional<PDFRenderError> failure = render->failure();
            const bool endedByWatchdog = render->endedByWatchdog();
            render->deleteLater();
            interceptor_->setRenderFolder(QString());
            if (!endedByWatchdog) {
                done(std::move(failure));
                return;
            }
            // The old page may still be loading or running scripts; the next print
            // gets a fresh one.
            replaceBusyPage(
                [done = std::move(done), failure = std::move(failure)]() mutable { done(std::move(failure)); });
        });
        render->start();
    }

private:
    void createPage() {
        endPageThenProfile(page_, profile_);
        // The profile has no parent: it is deleted only after its page, never with its
        // owner. Its interceptor goes with it.
        profile_ = new QWebEngineProfile();
        interceptor_ = new RenderFolderInterceptor(profile_);
        profile_->setUrlRequestInterceptor(interceptor_);
        page_ = new QWebEnginePage(profile_, this);
        lockDown(*page_);
        page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        page_->setZoomFactor(1.0);
    }

    // Ends the busy page's renderer process, waits (at most 5 s) until the engine has
    // seen it go, then makes a fresh page and profile and calls `ready` from the event
    // loop. A renderer stuck in a script does not answer the engine's shutdown, and
    // tearing down its page and profile while the engine still waits for it is not safe.
    // The process is ours (a child of the engine's zygote) and holds nothing but this page.
    void replaceBusyPage(std::function<void()> ready) {
        // Whichever comes first, the end of the process or the time limit, replaces the page.
        auto* waiting = new QObject(this);
        auto replaced = std::make_shared<bool>(false);
        auto replace = [this, waiting, replaced, ready = std::move(ready)] {
            if (*replaced) return;
            *replaced = true;
            waiting->deleteLater();
            createPage();
            ready();
        };
        const qint64 pid = page_->renderProcessPid();
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            connect(page_, &QWebEnginePage::renderProcessTerminated, waiting, replace, Qt::QueuedConnection);
            QTimer::singleShot(std::chrono::seconds(5), waiting, replace);
        } else {
            QMetaObject::invokeMethod(waiting, replace, Qt::QueuedConnection);
        }
    }

    QWebEngineProfile* profile_ = nullptr;
    RenderFolderInterceptor* interceptor_ = nullptr;
    QWebEnginePage* page_ = nullptr;
};

class WebPreviewPage final : public PreviewPage {
public:
    WebPreviewPage(QWebEngineProfile* profile, QWidget* parent)
        : interceptor_(new RenderFolderInterceptor()), page_(new QWebEnginePage(profile)),
          view_(new QWebEngineView(parent)) {
        page_->setUrlRequestInterceptor(interceptor_);
        lockDown(*page_);
        // The column's background shows behind a transparent page.
        page_->setBackgroundColor(Qt::transparent);
        view_->setPage(page_);
        view_->setContextMenuPolicy(Qt::NoContextMenu);
    }

    ~WebPreviewPage() override {
        // The view lets go of the page, then the page goes, loading or not (its deletion
        // ends the load), before its interceptor; the shared profile stays.
        for (const QMetaObject::Connection& connection : connections_)
            QObject::disconnect(connection);
        delete view_;
        delete page_;
        delete interceptor_;
    }

    QWidget* view() const override { return view_; }

    void load(const QString& folder, const QUrl& url) override {
        interceptor_->setRenderFolder(folder);
        page_->load(url);
    }

    void setHtml(const QString& html) override {
        interceptor_->setRenderFolder(QString());
        page_->setHtml(html);
    }

    double zoomFactor() const override { return view_->zoomFactor(); }
    void setZoomFactor(double factor) override { view_->setZoomFactor(factor); }

    void onLoadFinished(std::function<void(bool)> handler) override {
        connections_.push_back(QObject::connect(page_, &QWebEnginePage::loadFinished, view_, std::move(handler)));
    }

    void onLoadingChanged(std::function<void(bool, const QUrl&)> handler) override {
        connections_.push_back(QObject::connect(page_, &QWebEnginePage::loadingChanged, view_,
                                                [handler = std::move(handler)](const QWebEngineLoadingInfo& info) {
                                                    handler(info.status() == QWebEngineLoadingInfo::LoadStartedStatus,
                                                            info.url());
                                                }));
    }

private:
    RenderFolderInterceptor* interceptor_;
    QWebEnginePage* page_;
    QWebEngineView* view_;
    std::vector<QMetaObject::Connection> connections_;
};

class WebEngineModule final : public Module {
public:
    WebEngineModule() {
        // Before the first page: web views must be drawn where OpenGL cannot.
        useSoftwareWebRenderingWithoutOpenGL();
    }

    std::unique_ptr<PrintPage> makePrintPage() override { return std::make_unique<WebPrintPage>(); }
    std::unique_ptr<PreviewPage> makePreviewPage(QWidget* parent) override {
        if (previewProfile_ == nullptr) previewProfile_ = new QWebEngineProfile();
        return std::make_unique<WebPreviewPage>(previewProfile_, parent);
    }

private:
    // The profile of every preview page: off the record, so no cookies, cache or history
    // reach the disk. Made on first use and kept while the application runs, it is never
    // deleted here (the module outlives the application): Qt WebEngine ends it with the
    // other profiles left when the application ends, after the pending teardown of its
    // pages.
    QWebEngineProfile* previewProfile_ = nullptr;
};

} // namespace

} // namespace ledra::webengine

extern "C" __attribute__((visibility("default"))) ledra::webengine::Module* ledraWebEngineModule() {
    static ledra::webengine::WebEngineModule instance;
    return &instance;
}
