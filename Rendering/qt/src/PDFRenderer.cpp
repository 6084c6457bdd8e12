#include "Rendering/PDFRenderer.h"

#include "Rendering/RenderFolders.h"
#include "SharedRenderFonts.h"
#include "Rendering/WebEngine.h"

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/TemplateFiles.h"

#include <QPointer>
#include <QUrl>

#include <coroutine>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// Waits until it is the ticket's turn to render, or until the renderer ends.
class PDFRenderer::TurnAwaiter {
public:
    TurnAwaiter(PDFRenderer& renderer, std::uint64_t ticket) : renderer_(renderer) { suspension_.ticket = ticket; }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        suspension_.handle = waiting;
        renderer_.waitingForTurn_.push_back(&suspension_);
    }
    void await_resume() const {
        if (suspension_.ended) throw PDFRenderError::rendererEnded();
    }

private:
    PDFRenderer& renderer_;
    Suspension suspension_;
};

// Waits for a print of the page, or until the renderer ends. The page calls back at
// most once; the renderer deletes its page before ending the print, so the two never
// both resume the render.
class PDFRenderer::PrintAwaiter {
public:
    PrintAwaiter(PDFRenderer& renderer, webengine::PrintJob job) : renderer_(renderer), job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        suspension_.handle = waiting;
        renderer_.page_->print(job_, [this](std::optional<PDFRenderError> failure) {
            renderer_.printing_ = nullptr;
            failure_ = std::move(failure);
            suspension_.handle.resume();
        });
        renderer_.printing_ = &suspension_;
    }
    std::optional<PDFRenderError> await_resume() {
        if (suspension_.ended) return PDFRenderError::rendererEnded();
        return std::move(failure_);
    }

private:
    PDFRenderer& renderer_;
    webengine::PrintJob job_;
    Suspension suspension_;
    std::optional<PDFRenderError> failure_;
};

PDFRenderer::PDFRenderer(const PageConfig& /*pageConfig*/, PDFRendererOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Folders of renders that were killed half-way still hold invoice pages.
    try {
        renderfolders::removeAbandoned(renderBase(options_.temporaryDirectory));
    } catch (const FileError&) {
        // No temporary directory: the first render reports it.
    }
    try {
        page_ = webengine::module().makePrintPage();
    } catch (const PDFRenderError&) {
        // The module cannot be loaded: each render tries again and reports why not.
    }
}

PDFRenderer::~PDFRenderer() {
    ending_ = true;
    // The page goes first, so that it answers nothing any more.
    page_.reset();
    // Renders left waiting would never end, and neither would whoever waits for them,
    // holding what they hold. They end now, the printing one first, in call order.
    std::vector<Suspension*> suspended;
    if (printing_ != nullptr) suspended.push_back(std::exchange(printing_, nullptr));
    suspended.insert(suspended.end(), waitingForTurn_.begin(), waitingForTurn_.end());
    waitingForTurn_.clear();
    for (Suspension* suspension : suspended) {
        suspension->ended = true;
        suspension->handle.resume();
    }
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
    if (ending_) throw PDFRenderError::rendererEnded();
    const std::uint64_t ticket = nextTicket_++;
    if (servingTicket_ != ticket) {
        // Named, not a temporary of the co_await expression (see runRenderSteps).
        TurnAwaiter turnCame(*this, ticket);
        co_await turnCame;
    }
    struct Turn {
        PDFRenderer* renderer;
        ~Turn() { renderer->finishTurn(); }
    } turn{this};
    co_return co_await runRenderSteps(std::move(html), std::move(css), std::move(resourcesDir), pageConfig);
}

void PDFRenderer::finishTurn() {
    ++servingTicket_;
    if (ending_) return;
    // From the event loop: the next render starts after this one has returned.
    QMetaObject::invokeMethod(this, &PDFRenderer::startNextTurn, Qt::QueuedConnection);
}

void PDFRenderer::startNextTurn() {
    const QPointer<PDFRenderer> alive(this);
    emit renderEnded();
    if (!alive) return;
    for (auto it = waitingForTurn_.begin(); it != waitingForTurn_.end(); ++it) {
        if ((*it)->ticket == servingTicket_) {
            Suspension* next = *it;
            waitingForTurn_.erase(it);
            // The last use of this call: the resumed render may end the renderer.
            next->handle.resume();
            return;
        }
    }
}

void PDFRenderer::provideFonts(const fs::path& folder, const std::optional<fs::path>& resourcesDir) const {
    // The template's own fonts (regular files only: links would reach out of the
    // template), else the program's; either shared by the renders (SharedRenderFonts.h).
    const std::optional<fs::path> fallback =
        options_.fallbackFontsDirectory ? options_.fallbackFontsDirectory : BundledTemplate::fontsDirectory();
    const std::optional<templatefiles::FontsSource> source = templatefiles::fontsSource(resourcesDir, fallback);
    if (source && source->isTemplatesOwn) {
        // A template's own fonts that cannot be given to the page are left out.
        try {
            if (const auto shared = renderfonts::sharedCopy(folder.parent_path(), *source))
                templatefiles::linkFonts(*shared, folder);
        } catch (const FileError&) {
        }
        return;
    }
    // Without one of the program's fonts the page would print in another family, into
    // an archive that cannot be corrected.
    if (!source) throw PDFRenderError::fontsUnreadable(fallback ? fallback->string() : std::string("Fonts"));
    const std::vector<std::string> unreadable = templatefiles::unreadableFonts(source->folder);
    if (!unreadable.empty()) {
        std::string names;
        for (const std::string& name : unreadable)
            names += (names.empty() ? "" : ", ") + name;
        throw PDFRenderError::fontsUnreadable(names);
    }
    const std::optional<fs::path> shared = renderfonts::sharedCopy(folder.parent_path(), *source);
    if (!shared || !templatefiles::linkFonts(*shared, folder))
        throw FileError("give the page the program's fonts", source->folder);
}

QCoro::Task<QByteArray> PDFRenderer::runRenderSteps(std::string html, std::string css,
                                                    std::optional<fs::path> resourcesDir, PageConfig pageConfig) {
    if (!page_) page_ = webengine::module().makePrintPage();
    const fs::path folder = renderfolders::make(renderBase(options_.temporaryDirectory));
    try {
        writeFileAtomically(folder / "index.html", html);
        writeFileAtomically(folder / "styles.css", css);
    } catch (...) {
        removeQuietly(folder);
        throw;
    }
    try {
        provideFonts(folder, resourcesDir);
    } catch (...) {
        removeQuietly(folder);
        throw;
    }

    const fs::path output = folder / "out.pdf";
    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    PrintAwaiter printed(*this,
                         {.folder = QString::fromStdString(folder.string()),
                          .pageUrl = QUrl::fromLocalFile(QString::fromStdString((folder / "index.html").string())),
                          .outputPath = QString::fromStdString(output.string()),
                          .pageConfig = pageConfig,
                          .readinessPollInterval = options_.readinessPollInterval});
    std::optional<PDFRenderError> failure;
    try {
        failure = co_await printed;
    } catch (...) {
        removeQuietly(folder);
        throw;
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
            failure = PDFRenderError::printFailed();
        }
    }
    removeQuietly(folder);
    if (failure) {
        throw *failure;
    }
    co_return bytes;
}

} // namespace ledra
