#pragma once

#include "Rendering/PDFRenderError.h"
#include "Rendering/PageConfig.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QWebEngineLoadingInfo;
class QWebEnginePage;

namespace ledra {

class BootTimeWatchdog;

// The wait for the readiness of fonts and images, run as an async function body.
extern const char* const readinessScript;

// One render's work on the page, as a state machine driven by the page's
// callbacks: load the page, wait for its fonts and images, scale content wider
// than the paper down to its width (and wait for fonts that this layout asked
// for), print it to the output file. A watchdog ends it at the time limit. finished() is emitted once,
// never from inside start(); callbacks that arrive afterwards are ignored.
class RenderJob : public QObject {
    Q_OBJECT
public:
    RenderJob(QWebEnginePage* page, QUrl pageUrl, QString outputPath, const PageConfig& pageConfig,
              std::chrono::milliseconds pollInterval, QObject* parent = nullptr);
    ~RenderJob() override;

    void start();

    // After finished(): the failure, or none when the output file was printed.
    const std::optional<PDFRenderError>& failure() const { return failure_; }
    // After finished(): the watchdog ended the work, so the page may still be busy.
    bool endedByWatchdog() const { return endedByWatchdog_; }
    // The engine is making the PDF: the page must not be deleted before it answers.
    bool isPrinting() const { return stage_ == Stage::printing; }

signals:
    void finished();

private:
    enum class Stage { idle, loading, awaitingReadiness, fitting, printing, done };

    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void startReadinessWait();
    void pollReadiness();
    void onReadinessState(const QVariant& state);
    // Zooms a page whose content is wider than the paper out to the paper's width.
    void fitToPaperWidth();
    void startPrint();
    void onPrintFinished(const QString& filePath, bool success);
    void onWatchdog();
    void finish(std::optional<PDFRenderError> failure);

    QWebEnginePage* page_;
    QUrl pageUrl_;
    QString outputPath_;
    PageConfig pageConfig_;
    QString readinessKey_;
    QTimer pollTimer_;
    BootTimeWatchdog* watchdog_;
    Stage stage_ = Stage::idle;
    bool pollInFlight_ = false;
    bool fitted_ = false;
    std::optional<PDFRenderError> failure_;
    bool endedByWatchdog_ = false;
};

} // namespace ledra
