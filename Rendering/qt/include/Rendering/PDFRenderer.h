#pragma once

// Turns invoice pages into PDF bytes with Qt WebEngine: the page and its style
// sheet go into a private temporary folder, are loaded into an off-the-record
// page that may read nothing but that folder, and are printed once the page's
// fonts and images are ready. A watchdog bounds every render. The engine's module
// is loaded with the first renderer (see Rendering/WebEngine.h); when it cannot be,
// every render fails with the reason.

#include "Core/InvoiceDocument.h"
#include "Rendering/InvoiceTemplate.h"
#include "Rendering/PDFRenderError.h"
#include "Rendering/PageConfig.h"

#include <QByteArray>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledra {

namespace webengine {
class PrintPage;
}

// Settings of a renderer beyond its page configuration.
struct PDFRendererOptions {
    // How often the page is asked whether its fonts and images are ready.
    std::chrono::milliseconds readinessPollInterval{10};
    // The "Fonts" folder copied beside a page whose template has none of its own;
    // none: the resource bundle's "Fonts".
    std::optional<std::filesystem::path> fallbackFontsDirectory;
    // The folder the render folders are made in (it must exist); none: the user's
    // temporary directory. A caller that may abandon renders gives a folder of its
    // own and removes it, since an abandoned render leaves its folder behind.
    std::optional<std::filesystem::path> temporaryDirectory;
};

// Lives on the GUI thread and must be used there; its renders run strictly one
// after the other, in call order. Destroying a renderer ends the renders it has not
// finished: from inside the destructor, each throws PDFRenderError::rendererEnded()
// to its caller, so whoever waits for one goes on and lets go of what it holds. A
// caller that destroys the renderer therefore marks itself as ending first (or is a
// QObject whose QPointer is already cleared) and does nothing more after such an
// error. A render started on a renderer being destroyed throws the same at once.
class PDFRenderer : public QObject {
    Q_OBJECT
public:
    // Creates the page once; every render gives its own page configuration. The
    // page is laid out at the paper width (for A4 the 793.7 CSS pixels of
    // cssWidthPixels), as Chromium prints it.
    explicit PDFRenderer(const PageConfig& pageConfig, PDFRendererOptions options = {}, QObject* parent = nullptr);
    ~PDFRenderer() override;

    // Fills the template's page with the document (a TemplateError is thrown at
    // once, before any waiting), then renders it as render(html:…) does with the
    // template's stylesheet and resources.
    QCoro::Task<QByteArray> render(InvoiceDocument document, InvoiceTemplate invoiceTemplate, PageConfig pageConfig);

    // Waits for the earlier renders of this renderer, then prints `html` (with
    // `css` as "styles.css" beside it and the fonts of resourcesDir/"Fonts" or the
    // fallback) to PDF bytes. Throws PDFRenderError (also when the Qt WebEngine module
    // cannot be loaded), or FileError when the render folder cannot be made or written.
    QCoro::Task<QByteArray> render(std::string html, std::string css, std::optional<std::filesystem::path> resourcesDir,
                                   PageConfig pageConfig);

    // The template's page filled with the document's context, with the brand
    // overrides placed before "</head>", else after "<head>", else in front.
    // Throws TemplateError.
    static std::string renderHTML(const InvoiceDocument& document, const InvoiceTemplate& invoiceTemplate);

    // The overrides of the template's colour and text variables as CSS custom
    // properties in a <style id="brand-overrides"> block; empty when there are none.
    static std::string brandOverrideStyle(const InvoiceTemplate& invoiceTemplate);

    // Renders started and not yet ended (running or waiting for their turn).
    int pendingRenders() const { return static_cast<int>(nextTicket_ - servingTicket_); }

signals:
    // A render ended, successfully or not; the next one may start.
    void renderEnded();

private:
    // A render suspended on this renderer: waiting for its turn (with its ticket) or
    // for its print. `ended` tells it, once resumed, that the renderer is going.
    struct Suspension {
        std::coroutine_handle<> handle;
        std::uint64_t ticket = 0;
        bool ended = false;
    };
    class TurnAwaiter;
    class PrintAwaiter;

    QCoro::Task<QByteArray> runRenderSteps(std::string html, std::string css,
                                           std::optional<std::filesystem::path> resourcesDir, PageConfig pageConfig);
    void finishTurn();
    // From the event loop after a render ended: tells the listeners, then resumes the
    // render whose turn it is.
    void startNextTurn();
    // Gives the render folder its "Fonts". Throws PDFRenderError::fontsUnreadable when
    // the program's own fonts are wanted and one of them cannot be read.
    void provideFonts(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& resourcesDir) const;

    PDFRendererOptions options_;
    std::unique_ptr<webengine::PrintPage> page_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t servingTicket_ = 0;
    std::vector<Suspension*> waitingForTurn_;
    Suspension* printing_ = nullptr;
    bool ending_ = false;
};

} // namespace ledra
