#include "RenderJob.h"

#include "BootTimeWatchdog.h"

#include "Platform/Crypto.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QSizeF>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace ledra {

const char* const readinessScript = "await document.fonts.ready;\n"
                                    "const imgs = Array.from(document.images);\n"
                                    "await Promise.all(imgs.map(img => {\n"
                                    "    if (img.complete && img.naturalWidth > 0) { return Promise.resolve(); }\n"
                                    "    return img.decode().catch(() => {});\n"
                                    "}));\n"
                                    "return true;";

namespace {

// The readiness script and the polls run in their own JavaScript world: the
// page's scripts can neither see nor fake the readiness flag.
constexpr quint32 readinessWorld = QWebEngineScript::ApplicationWorld;

// Lays the page out at the paper's CSS width, as printing does, and measures how
// wide its content really is (an unbreakable word, a wide table). Content wider
// than the paper is zoomed out to fit it, so nothing is cut off at the right edge.
QString fitToPaperWidthScript(double paperWidthPixels) {
    return QStringLiteral(
               "(function () {\n"
               "  const root = document.documentElement;\n"
               "  if (!root) { return 0; }\n"
               "  const paper = %1;\n"
               "  const width = root.style.getPropertyValue('width');\n"
               "  const priority = root.style.getPropertyPriority('width');\n"
               "  root.style.setProperty('width', paper + 'px', 'important');\n"
               "  const wide = Math.max(root.scrollWidth, document.body ? document.body.scrollWidth : 0);\n"
               "  root.style.setProperty('width', width, priority);\n"
               "  if (wide > paper + 1) { root.style.setProperty('zoom', String(paper / wide), 'important'); }\n"
               "  return wide;\n"
               "})();")
        .arg(paperWidthPixels, 0, 'f', 3);
}

QPageLayout pageLayout(const PageConfig& config) {
    // A4 in points snaps to the named A4 size, which Chromium prints exactly.
    const QPageSize size(QSizeF(config.paperWidthPoints, config.paperHeightPoints), QPageSize::Point, QString(),
                         QPageSize::FuzzyMatch);
    return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
}

} // namespace

RenderJob::RenderJob(QWebEnginePage* page, QUrl pageUrl, QString outputPath, const PageConfig& pageConfig,
                     std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent), page_(page), pageUrl_(std::move(pageUrl)), outputPath_(std::move(outputPath)),
      pageConfig_(pageConfig),
      readinessKey_(QStringLiteral("__ledraReady_") + QString::fromStdString(randomUUID()).remove(QLatin1Char('-'))),
      watchdog_(new BootTimeWatchdog(this)) {
    pollTimer_.setInterval(pollInterval);
    connect(&pollTimer_, &QTimer::timeout, this, &RenderJob::pollReadiness);
    connect(watchdog_, &BootTimeWatchdog::expired, this, &RenderJob::onWatchdog);
}

RenderJob::~RenderJob() = default;

void RenderJob::start() {
    connect(page_, &QWebEnginePage::loadingChanged, this, &RenderJob::onLoadingChanged);
    connect(page_, &QWebEnginePage::pdfPrintingFinished, this, &RenderJob::onPrintFinished);
    stage_ = Stage::loading;
    watchdog_->start(pageConfig_.timeout);
    page_->load(pageUrl_);
}

void RenderJob::onLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (stage_ != Stage::loading) {
        return;
    }
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus: return;
    case QWebEngineLoadingInfo::LoadSucceededStatus: startReadinessWait(); return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        QString message = info.errorString();
        if (message.isEmpty()) {
            message = info.url().toString();
        }
        finish(PDFRenderError::loadFailed(message.toStdString()));
        return;
    }
}

void RenderJob::startReadinessWait() {
    stage_ = Stage::awaitingReadiness;
    // Qt does not await the promise of a script: the wrapper records its outcome
    // under a key of this render, which the polls read back.
    const QString key = readinessKey_;
    const QString wrapper = QStringLiteral("(function () {\n"
                                           "  const key = \"%1\";\n"
                                           "  window[key] = \"pending\";\n"
                                           "  (async function () {\n%2\n  })().then(\n"
                                           "    function () { window[key] = \"ready\"; },\n"
                                           "    function () { window[key] = \"failed\"; });\n"
                                           "})();")
                                .arg(key, QString::fromUtf8(readinessScript));
    page_->runJavaScript(wrapper, readinessWorld);
    pollTimer_.start();
}

void RenderJob::pollReadiness() {
    if (pollInFlight_) {
        return;
    }
    pollInFlight_ = true;
    QPointer<RenderJob> self(this);
    page_->runJavaScript(QStringLiteral("window[\"%1\"] || null").arg(readinessKey_), readinessWorld,
                         [self](const QVariant& state) {
                             if (self) {
                                 self->pollInFlight_ = false;
                                 self->onReadinessState(state);
                             }
                         });
}

void RenderJob::onReadinessState(const QVariant& state) {
    if (stage_ != Stage::awaitingReadiness) {
        return;
    }
    const QString text = state.toString();
    if (text == QLatin1String("ready")) {
        if (fitted_) {
            startPrint();
        } else {
            fitToPaperWidth();
        }
    } else if (text == QLatin1String("failed")) {
        finish(PDFRenderError::readinessTimeout());
    }
    // "pending", or nothing yet: ask again on the next tick.
}

void RenderJob::fitToPaperWidth() {
    pollTimer_.stop();
    stage_ = Stage::fitting;
    QPointer<RenderJob> self(this);
    page_->runJavaScript(fitToPaperWidthScript(pageConfig_.cssWidthPixels), readinessWorld, [self](const QVariant&) {
        if (self && self->stage_ == Stage::fitting) {
            // Laying the page out may have started font loads (a fallback font for
            // characters the first font lacks): wait for them again before printing.
            self->fitted_ = true;
            self->startReadinessWait();
        }
    });
}

void RenderJob::startPrint() {
    pollTimer_.stop();
    stage_ = Stage::printing;
    page_->printToPdf(outputPath_, pageLayout(pageConfig_));
}

void RenderJob::onPrintFinished(const QString& filePath, bool success) {
    if (stage_ != Stage::printing || filePath != outputPath_) {
        return;
    }
    if (success) {
        finish(std::nullopt);
    } else {
        finish(PDFRenderError::printFailed());
    }
}

void RenderJob::onWatchdog() {
    if (stage_ == Stage::done || stage_ == Stage::idle) {
        return;
    }
    endedByWatchdog_ = true;
    // The watchdog ending the readiness script counts as a failure of that script.
    finish(stage_ == Stage::awaitingReadiness ? PDFRenderError::readinessTimeout() : PDFRenderError::watchdogTimeout());
}

void RenderJob::finish(std::optional<PDFRenderError> failure) {
    if (stage_ == Stage::done) {
        return;
    }
    stage_ = Stage::done;
    failure_ = std::move(failure);
    pollTimer_.stop();
    watchdog_->cancel();
    disconnect(page_, nullptr, this, nullptr);
    // Always from the event loop, so that the waiting render is suspended by then.
    QMetaObject::invokeMethod(this, &RenderJob::finished, Qt::QueuedConnection);
}

} // namespace ledra
