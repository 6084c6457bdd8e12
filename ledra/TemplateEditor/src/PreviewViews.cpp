/*
 * Provides the preview widgets of the template editor: the live HTML preview, the PDF preview and
 * the placeholder shown while no template is chosen. WebPreviewView writes each HTML it is given
 * into a new render folder as index.html, links a shared read-only fonts folder into it and loads
 * it by file URL. Earlier folders are removed after options_.removalDelay, once a newer page
 * replaces them or their own load ends, and any still left go in the destructor. The sheet's zoom
 * follows the view's width. Without the web engine a red label gives the reason, and every page
 * operation returns early.
 */
#include "TemplateEditor/PreviewViews.h"

#include "TemplateEditor/TemplateEditorTexts.h"

#include "LedraModel/Brand.h"
#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/RenderFolders.h"
#include "Rendering/TemplateFiles.h"
#include "Rendering/WebEngine.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QLabel>
#include <QPdfView>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace ledra::app {

namespace texts = templateeditortexts;

namespace {

// The folder options_.temporaryDirectory names, else the system's temporary directory; FileError
// when that cannot be found.
fs::path previewBase(const std::optional<fs::path>& temporaryDirectory) {
    std::error_code error;
    const fs::path base = temporaryDirectory ? *temporaryDirectory : fs::temp_directory_path(error);
    if (error) throw FileError("find the temporary directory", fs::path(), error.value());
    return base;
}

// The fonts every page of one preview shares, copied once: "Fonts" in a private folder
// "ledra-preview-fonts-<UUID>", its files read-only. The template's own "Fonts" (regular
// files only), else the bundle's.
fs::path makeSharedFonts(const fs::path& base, const std::optional<fs::path>& resourcesDirectory) {
    // Before the folder is made: a bundle refused here leaves nothing behind.
    const std::optional<fs::path> bundleFonts = BundledTemplate::fontsDirectory();
    const fs::path folder = renderfolders::make(base, renderfolders::previewFontsPrefix);
    templatefiles::copyFonts(resourcesDirectory, bundleFonts, folder);
    std::error_code error;
    // Walks the copied Fonts recursively and stops at the first error; only regular files become
    // owner read-only, the folders stay as made, and failed chmod calls are ignored.
    for (auto entry = fs::recursive_directory_iterator(folder / "Fonts", error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry->is_regular_file(error)) ::chmod(entry->path().c_str(), 0400);
    }
    return folder;
}

} // namespace

// ---- WebPreviewView

double previewZoomFactor(int viewWidth) {
    // A width of zero or less (a view not laid out yet) keeps the normal zoom.
    if (viewWidth <= 0) return 1.0;
    // The view's share of the sheet width, never above 1.0 (the sheet is never enlarged) and never
    // below 0.25.
    return std::clamp(viewWidth / previewSheetWidth, 0.25, 1.0);
}

WebPreviewView::WebPreviewView(WebPreviewOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("webPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // makePreviewPage reports an engine that cannot start by throwing PDFRenderError, and its
    // description becomes the label text.
    try {
        page_ = webengine::module().makePreviewPage(this);
    } catch (const PDFRenderError& failure) {
        // Without the engine the preview says why, in place of the page.
        unavailable_ = new QLabel(QString::fromStdString(failure.description()), this);
        unavailable_->setObjectName(QStringLiteral("previewUnavailable"));
        unavailable_->setWordWrap(true);
        unavailable_->setAlignment(Qt::AlignCenter);
        unavailable_->setContentsMargins(32, 32, 32, 32);
        unavailable_->setFont(textFont(12.5));
        QPalette palette = unavailable_->palette();
        palette.setColor(QPalette::WindowText, Color::brandRed());
        unavailable_->setPalette(palette);
        layout->addWidget(unavailable_);
    }
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Color::brandBackground());
    setPalette(palette);
    setAutoFillBackground(true);
    // Without a page there are no callbacks and no web view, only the label.
    if (!page_) return;
    page_->onLoadFinished([this](bool ok) { emit loadFinished(ok); });
    // A folder's removal is timed from the end of its load: the engine may need longer
    // than the delay to start and read it.
    page_->onLoadingChanged([this](bool started, const QUrl& url) {
        // A new page may come with the engine's own zoom.
        fitSheetToWidth();
        if (started) return;
        // A page set with setHtml has no local file, so the empty path schedules nothing;
        // otherwise the file's parent is its render folder.
        const fs::path loadedFile = url.toLocalFile().toStdString();
        if (!loadedFile.empty()) scheduleRemoval(loadedFile.parent_path());
    });
    layout->addWidget(page_->view());
}

WebPreviewView::~WebPreviewView() {
    // The page stops and goes first; the folders go with the view.
    page_.reset();
    // Errors are ignored; pending removal timers were started with this view as context, so they
    // do not fire after it is gone.
    for (const fs::path& folder : folders_) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    removeSharedFonts();
}

// Null when the engine was unavailable.
QWidget* WebPreviewView::webView() const { return page_ ? page_->view() : nullptr; }

std::optional<QString> WebPreviewView::unavailableText() const {
    if (unavailable_ == nullptr) return std::nullopt;
    return unavailable_->text();
}

void WebPreviewView::setResourcesDirectory(const std::optional<fs::path>& directory) {
    // Only stored; the next setHtmlContent makes the shared fonts anew when this differs from the
    // folder they were copied from.
    resourcesDirectory_ = directory;
}

void WebPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSheetToWidth();
}

void WebPreviewView::fitSheetToWidth() {
    if (!page_) return;
    const double zoom = previewZoomFactor(page_->view()->width());
    // Called on every load change, so the zoom is set only when it really differs.
    if (!qFuzzyCompare(page_->zoomFactor(), zoom)) page_->setZoomFactor(zoom);
}

void WebPreviewView::showNothing() {
    // Repeated calls do nothing until setHtmlContent shows a non-empty page again.
    if (showsNothing_) return;
    showsNothing_ = true;
    if (!page_) return;
    // The empty page needs no files, so every folder loaded so far is scheduled for removal.
    for (const fs::path& earlier : folders_)
        scheduleRemoval(earlier);
    page_->setHtml(QString());
    // The column's background shows at once, without waiting for the empty page.
    page_->view()->hide();
}

void WebPreviewView::setHtmlContent(const QString& html) {
    // An empty HTML leaves the current page as it is; showNothing is the way to clear the preview.
    if (html.isEmpty()) return;
    showsNothing_ = false;
    if (!page_) return;
    page_->view()->show();
    std::optional<fs::path> folder;
    try {
        const fs::path base = previewBase(options_.temporaryDirectory);
        folder = renderfolders::make(base, renderfolders::previewPrefix);
        writeFileAtomically(*folder / "index.html", html.toStdString());
        // Shared fonts are made only when none exist or the resources folder changed; a failed
        // copy leaves sharedFonts_ empty and sharedFontsSource_ unchanged, so the next call tries
        // again.
        if (!sharedFonts_ || sharedFontsSource_ != resourcesDirectory_) {
            removeSharedFonts();
            sharedFonts_ = makeSharedFonts(base, resourcesDirectory_);
            sharedFontsSource_ = resourcesDirectory_;
        }
    } catch (const std::exception&) {
        // A failure before index.html was written discards the folder; when only the fonts failed,
        // the folder with its index.html is still loaded, without linked fonts.
        if (folder && !fs::exists(*folder / "index.html")) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
            folder.reset();
        }
        if (!folder) {
            // The page still shows, without a folder and so without files of its own.
            page_->setHtml(html);
            return;
        }
    }
    // Skipped when the shared fonts could not be made.
    if (sharedFonts_) templatefiles::linkFonts(*sharedFonts_, *folder);
    // The pages loaded so far are left: their folders go after the delay.
    for (const fs::path& earlier : folders_)
        scheduleRemoval(earlier);
    // Added only after the earlier folders were scheduled, so the new folder is not among them.
    folders_.push_back(*folder);
    // Passes the render folder's path together with the file URL of its index.html.
    page_->load(QString::fromStdString(folder->string()),
                QUrl::fromLocalFile(QString::fromStdString((*folder / "index.html").string())));
}

void WebPreviewView::removeSharedFonts() {
    if (!sharedFonts_) return;
    std::error_code ignored;
    fs::remove_all(*sharedFonts_, ignored);
    sharedFonts_.reset();
}

void WebPreviewView::scheduleRemoval(const fs::path& folder) {
    // Only folders still tracked are scheduled, so one already removed is not handled again.
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) return;
    // The set keeps a folder from getting a second timer, for example when showNothing and then
    // setHtmlContent both schedule it.
    if (!removalScheduled_.insert(folder).second) return;
    QTimer::singleShot(options_.removalDelay, this, [this, folder] { removeFolder(folder); });
}

void WebPreviewView::removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Forgets the folder in both lists, even when its removal failed.
    folders_.erase(std::remove(folders_.begin(), folders_.end(), folder), folders_.end());
    removalScheduled_.erase(folder);
}

// ---- PDFPreviewView

PDFPreviewView::PDFPreviewView(QWidget* parent) : PdfPagesView(parent) {
    setObjectName(QStringLiteral("pdfPreview"));
    // Gap between the PDF's pages, with a 16-pixel margin around the document.
    pdfView()->setPageSpacing(12);
    pdfView()->setDocumentMargins(QMargins(16, 16, 16, 16));
}

// ---- TemplatePickerPlaceholder

TemplatePickerPlaceholder::TemplatePickerPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("templatePickerPlaceholder"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Color::brandBackground());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        symbolPixmap(QStringLiteral("doc.richtext"), QSize(36, 36), Color::brandMuted(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    auto* title = new QLabel(QString::fromUtf8(texts::placeholderTitle), this);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    title->setFont(textFont(17, QFont::Medium));
    title->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, Color::brandInkSecondary());
    title->setPalette(titlePalette);
    layout->addWidget(title);
    auto* hint = new QLabel(QString::fromUtf8(texts::placeholderText), this);
    hint->setFont(textFont(13));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, Color::brandMuted());
    hint->setPalette(hintPalette);
    layout->addWidget(hint);
    layout->addStretch(1);
}

void TemplatePickerPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events from the window system, such as a window being restored, are left out; only
    // shows the application causes emit shown.
    if (!event->spontaneous()) emit shown();
}

} // namespace ledra::app
