#include "Rendering/PDFRenderer.h"

#include "RenderFolders.h"
#include "RenderJob.h"
#include "Rendering/RenderFolderInterceptor.h"

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/TemplateFiles.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <qcoro/qcorosignal.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace ledra {

namespace {

// The given folder, else the user's temporary directory.
fs::path renderBase(const std::optional<fs::path>& temporaryDirectory) {
    if (temporaryDirectory) return *temporaryDirectory;
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) {
        throw FileError("find the temporary directory", fs::path(), error.value());
    }
    return base;
}

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace

PDFRenderer::PDFRenderer(const PageConfig& /*pageConfig*/, PDFRendererOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    interceptor_ = new RenderFolderInterceptor(this);
    // Folders of renders that were killed half-way still hold invoice pages.
    try {
        renderfolders::removeAbandoned(renderBase(options_.temporaryDirectory));
    } catch (const FileError&) {
        // No temporary directory: the first render reports it.
    }
    createPage();
}

PDFRenderer::~PDFRenderer() {
    // The page must go before its profile.
    delete page_;
    page_ = nullptr;
}

// A page on its own off-the-record profile (no storage name: no cookies, cache
// or history reach the disk). After a watchdog timeout both are replaced, so a
// page that is still busy keeps neither its renderer process nor its state.
void PDFRenderer::createPage() {
    delete page_;
    delete profile_;
    profile_ = new QWebEngineProfile(this);
    profile_->setUrlRequestInterceptor(interceptor_);
    page_ = new QWebEnginePage(profile_, this);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    page_->setZoomFactor(1.0);
}

QCoro::Task<> PDFRenderer::replaceBusyPage() {
    // A renderer stuck in a script does not answer the engine's shutdown; tearing down
    // its page and profile while the engine still waits for it is not safe. The process
    // is ours (a child of the engine's zygote) and holds nothing but this page.
    const qint64 pid = page_->renderProcessPid();
    if (pid > 0) {
        auto terminated = qCoro(page_, &QWebEnginePage::renderProcessTerminated, std::chrono::seconds(5));
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            co_await std::move(terminated);
        }
    }
    createPage();
}

QCoro::Task<QByteArray> PDFRenderer::render(InvoiceDocument document, InvoiceTemplate invoiceTemplate,
                                            PageConfig pageConfig) {
    // Before the first suspension: a template error ends the call before any waiting.
    std::string html = renderHTML(document, invoiceTemplate);
    co_return co_await render(std::move(html), std::move(invoiceTemplate.css), std::move(invoiceTemplate.resourcesDir),
                              pageConfig);
}

QCoro::Task<QByteArray> PDFRenderer::render(std::string html, std::string css, std::optional<fs::path> resourcesDir,
                                            PageConfig pageConfig) {
    const std::uint64_t ticket = nextTicket_++;
    while (servingTicket_ != ticket) {
        co_await qCoro(this, &PDFRenderer::renderEnded);
    }
    struct Turn {
        PDFRenderer* renderer;
        ~Turn() { renderer->finishTurn(); }
    } turn{this};
    co_return co_await runRenderSteps(std::move(html), std::move(css), std::move(resourcesDir), pageConfig);
}

void PDFRenderer::finishTurn() {
    ++servingTicket_;
    // From the event loop: the next render starts after this one has returned.
    QMetaObject::invokeMethod(this, &PDFRenderer::renderEnded, Qt::QueuedConnection);
}

QCoro::Task<QByteArray> PDFRenderer::runRenderSteps(std::string html, std::string css,
                                                    std::optional<fs::path> resourcesDir, PageConfig pageConfig) {
    const fs::path folder = renderfolders::make(renderBase(options_.temporaryDirectory));
    try {
        writeFileAtomically(folder / "index.html", html);
        writeFileAtomically(folder / "styles.css", css);
    } catch (...) {
        removeQuietly(folder);
        throw;
    }
    // The template's own fonts (regular files only: links would reach out of the
    // template), else the program's.
    templatefiles::copyFonts(
        resourcesDir,
        options_.fallbackFontsDirectory ? options_.fallbackFontsDirectory : BundledTemplate::fontsDirectory(), folder);

    const fs::path output = folder / "out.pdf";
    RenderJob* job = nullptr;
    try {
        job = new RenderJob(page_, QUrl::fromLocalFile(QString::fromStdString((folder / "index.html").string())),
                            QString::fromStdString(output.string()), pageConfig, options_.readinessPollInterval, this);
    } catch (...) {
        removeQuietly(folder);
        throw;
    }
    interceptor_->setRenderFolder(QString::fromStdString(folder.string()));
    auto finished = qCoro(job, &RenderJob::finished);
    job->start();
    co_await std::move(finished);

    std::exception_ptr failure = job->failure();
    const bool endedByWatchdog = job->endedByWatchdog();
    job->deleteLater();
    interceptor_->setRenderFolder(QString());
    if (endedByWatchdog) {
        // The old page may still be loading or running scripts; the next render
        // gets a fresh one.
        co_await replaceBusyPage();
    }

    QByteArray bytes;
    if (!failure) {
        std::error_code error;
        if (fs::is_regular_file(output, error)) {
            try {
                const std::string content = readFile(output);
                bytes = QByteArray(content.data(), static_cast<qsizetype>(content.size()));
            } catch (const FileError&) {
                bytes.clear();
            }
        }
        if (bytes.isEmpty()) {
            failure = std::make_exception_ptr(PDFRenderError::printFailed());
        }
    }
    removeQuietly(folder);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return bytes;
}

} // namespace ledra
