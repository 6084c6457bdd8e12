#include "Rendering/PDFRenderer.h"

#include "Rendering/RenderFolders.h"
#include "SharedRenderFonts.h"
#include "Rendering/WebEngine.h"

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/TemplateFiles.h"

#include <QUrl>
#include <qcoro/qcorosignal.h>

#include <coroutine>
#include <string>
#include <system_error>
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

// Waits for a print of the page. Once the waiting coroutine is abandoned (its frame
// destroyed with the awaiter), the page's late answer goes nowhere.
class PrintAwaiter {
public:
    PrintAwaiter(webengine::PrintPage& page, webengine::PrintJob job) : page_(&page), job_(std::move(job)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        page_->print(job_, [answer = std::weak_ptr<Answer>(answer_), waiting](std::optional<PDFRenderError> failure) {
            const std::shared_ptr<Answer> open = answer.lock();
            if (!open) return;
            open->failure = std::move(failure);
            waiting.resume();
        });
    }
    std::optional<PDFRenderError> await_resume() { return std::move(answer_->failure); }

private:
    struct Answer {
        std::optional<PDFRenderError> failure;
    };
    webengine::PrintPage* page_;
    webengine::PrintJob job_;
    std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
};

} // namespace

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

PDFRenderer::~PDFRenderer() = default;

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
    PrintAwaiter printed(*page_,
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
