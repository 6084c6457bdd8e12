#include "TemplateEditor/PreviewViews.h"

#include "TemplateEditor/TemplateEditorTexts.h"

#include "LedraModel/Brand.h"
#include "Platform/Crypto.h"
#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/RenderFolderInterceptor.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QLabel>
#include <QPdfView>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace ledra::app {

namespace texts = templateeditortexts;

namespace {

// A new private folder "ledra-preview-<UUID>" in the base folder.
fs::path makePreviewFolder(const std::optional<fs::path>& temporaryDirectory) {
    std::error_code error;
    const fs::path base = temporaryDirectory ? *temporaryDirectory : fs::temp_directory_path(error);
    if (error) throw FileError("find the temporary directory", fs::path(), error.value());
    createPrivateDirectories(base);
    std::string uuid = randomUUID();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
    const fs::path folder = base / ("ledra-preview-" + uuid);
    if (::mkdir(folder.c_str(), 0700) != 0) throw FileError("create preview folder", folder, errno);
    return folder;
}

// The template's own "Fonts", else the bundle's, copied beside the page; a failed copy
// leaves the page with the engine's fonts.
void copyFonts(const std::optional<fs::path>& resourcesDirectory, const fs::path& folder) {
    std::error_code error;
    std::optional<fs::path> source;
    if (resourcesDirectory && fs::is_directory(*resourcesDirectory / "Fonts", error)) {
        source = *resourcesDirectory / "Fonts";
    } else {
        source = BundledTemplate::fontsDirectory();
    }
    if (source) fs::copy(*source, folder / "Fonts", fs::copy_options::recursive, error);
}

} // namespace

// ---- WebPreviewView

double previewZoomFactor(int viewWidth) {
    if (viewWidth <= 0) return 1.0;
    return std::clamp(viewWidth / previewSheetWidth, 0.25, 1.0);
}

WebPreviewView::WebPreviewView(WebPreviewOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("webPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    interceptor_ = new RenderFolderInterceptor(this);
    // Off the record: no cookies, cache or history reach the disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setUrlRequestInterceptor(interceptor_);
    page_ = new QWebEnginePage(profile_, this);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // The column's background shows behind a transparent page.
    page_->setBackgroundColor(Qt::transparent);
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    connect(page_, &QWebEnginePage::loadFinished, this, &WebPreviewView::loadFinished);
    // A folder's removal is timed from the end of its load: the engine may need longer
    // than the delay to start and read it.
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A new page may come with the engine's own zoom.
        fitSheetToWidth();
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        const fs::path loadedFile = info.url().toLocalFile().toStdString();
        if (!loadedFile.empty()) scheduleRemoval(loadedFile.parent_path());
    });
    layout->addWidget(view_);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Color::brandBackground());
    setPalette(palette);
    setAutoFillBackground(true);
}

WebPreviewView::~WebPreviewView() {
    // The page goes before its profile; the folders go with the view.
    delete view_;
    delete page_;
    delete profile_;
    for (const fs::path& folder : folders_) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

void WebPreviewView::setResourcesDirectory(const std::optional<fs::path>& directory) {
    resourcesDirectory_ = directory;
}

void WebPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSheetToWidth();
}

void WebPreviewView::fitSheetToWidth() {
    const double zoom = previewZoomFactor(view_->width());
    if (!qFuzzyCompare(view_->zoomFactor(), zoom)) view_->setZoomFactor(zoom);
}

void WebPreviewView::showNothing() {
    if (showsNothing_) return;
    showsNothing_ = true;
    for (const fs::path& earlier : folders_)
        scheduleRemoval(earlier);
    interceptor_->setRenderFolder(QString());
    page_->setHtml(QString());
    // The column's background shows at once, without waiting for the empty page.
    view_->hide();
}

void WebPreviewView::setHtmlContent(const QString& html) {
    if (html.isEmpty()) return;
    showsNothing_ = false;
    view_->show();
    std::optional<fs::path> folder;
    try {
        folder = makePreviewFolder(options_.temporaryDirectory);
        writeFileAtomically(*folder / "index.html", html.toStdString());
    } catch (const std::exception&) {
        if (folder) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }
        // The page still shows, without a folder and so without files of its own.
        interceptor_->setRenderFolder(QString());
        page_->setHtml(html);
        return;
    }
    copyFonts(resourcesDirectory_, *folder);
    // The pages loaded so far are left: their folders go after the delay.
    for (const fs::path& earlier : folders_)
        scheduleRemoval(earlier);
    folders_.push_back(*folder);
    interceptor_->setRenderFolder(QString::fromStdString(folder->string()));
    page_->load(QUrl::fromLocalFile(QString::fromStdString((*folder / "index.html").string())));
}

void WebPreviewView::scheduleRemoval(const fs::path& folder) {
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) return;
    if (!removalScheduled_.insert(folder).second) return;
    QTimer::singleShot(options_.removalDelay, this, [this, folder] { removeFolder(folder); });
}

void WebPreviewView::removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    folders_.erase(std::remove(folders_.begin(), folders_.end(), folder), folders_.end());
    removalScheduled_.erase(folder);
}

// ---- PDFPreviewView

PDFPreviewView::PDFPreviewView(QWidget* parent) : PdfPagesView(parent) {
    setObjectName(QStringLiteral("pdfPreview"));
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
    if (!event->spontaneous()) emit shown();
}

} // namespace ledra::app
