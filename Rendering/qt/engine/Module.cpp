// The Qt WebEngine module: the pages the renderer prints with and the web view of the
// template previews, behind the interfaces of Rendering/WebEngine.h.
#include "RenderFolderInterceptor.h"
#include "RenderJob.h"
#include "WebGraphics.h"

#include "Rendering/WebEngine.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <signal.h>

#include <memory>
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

// A page on its own off-the-record profile (no storage name: no cookies, cache or
// history reach the disk). After a watchdog timeout both are replaced, so a page that
// is still busy keeps neither its renderer process nor its state.
class WebPrintPage final : public QObject, public PrintPage {
public:
    WebPrintPage() : interceptor_(new RenderFolderInterceptor(this)) { createPage(); }

    ~WebPrintPage() override {
        // The page must go before its profile.
        delete page_;
        page_ = nullptr;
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
        delete page_;
        delete profile_;
        profile_ = new QWebEngineProfile(this);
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

    RenderFolderInterceptor* interceptor_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEnginePage* page_ = nullptr;
};

// The profile of every preview page: off the record, so no cookies, cache or history
// reach the disk. It is made once and never deleted here: Qt WebEngine tears it down
// with its own context when the program ends. A profile deleted while the renderer
// process of one of its pages still starts or shuts down (a screen left or a window
// closed during a load) traps inside the engine.
QWebEngineProfile* previewProfile() {
    static QWebEngineProfile* const profile = new QWebEngineProfile();
    return profile;
}

class WebPreviewPage final : public PreviewPage {
public:
    explicit WebPreviewPage(QWidget* parent)
        : interceptor_(new RenderFolderInterceptor()), page_(new QWebEnginePage(previewProfile())),
          view_(new QWebEngineView(parent)) {
        page_->setUrlRequestInterceptor(interceptor_);
        lockDown(*page_);
        // The column's background shows behind a transparent page.
        page_->setBackgroundColor(Qt::transparent);
        view_->setPage(page_);
        view_->setContextMenuPolicy(Qt::NoContextMenu);
    }

    ~WebPreviewPage() override {
        // The page goes, loading or not, before its interceptor; the shared profile stays.
        for (const QMetaObject::Connection& connection : connections_)
            QObject::disconnect(connection);
        page_->triggerAction(QWebEnginePage::Stop);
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
        return std::make_unique<WebPreviewPage>(parent);
    }
};

} // namespace

} // namespace ledra::webengine

extern "C" __attribute__((visibility("default"))) ledra::webengine::Module* ledraWebEngineModule() {
    static ledra::webengine::WebEngineModule instance;
    return &instance;
}
