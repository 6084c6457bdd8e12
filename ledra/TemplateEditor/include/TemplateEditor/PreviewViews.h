#pragma once

// The previews of the template being edited: the live HTML page in a web view, the
// real-page PDF in a PDF view, and the placeholder shown while no template is chosen.

#include "Widgets/PdfPagesView.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLabel;

namespace ledra::webengine {
class PreviewPage;
}

namespace ledra::app {

struct WebPreviewOptions {
    // Where the preview folders are made; none: the user's temporary directory.
    std::optional<std::filesystem::path> temporaryDirectory = std::nullopt;
    // How long after its load ended (or a newer load began) a preview folder is removed.
    std::chrono::milliseconds removalDelay{5000};
};

// The width in CSS pixels of the sheet the live preview shows: A4 (210 mm) with the
// page background's 24 px on either side.
inline constexpr double previewSheetWidth = 210.0 / 25.4 * 96.0 + 2 * 24.0;
// The zoom that fits the sheet into a view `viewWidth` pixels wide: never above 1
// and never below Qt WebEngine's least zoom of 0.25.
double previewZoomFactor(int viewWidth);

// Shows an HTML page from a private folder "ledra-preview-<UUID>" (0700) holding
// "index.html" and the template's fonts. The fonts are copied once per view (and again
// when the template folder changes) into a private folder "ledra-preview-fonts-<UUID>"
// and hard-linked into each page's folder. The page runs in the previews' one
// off-the-record profile, and its requests may reach only its folder, data: and blob:. Each folder is removed
// 5 seconds after its load ended or a newer page replaced it, and every folder left
// (the shared fonts with them) when the view goes.
// Without the Qt WebEngine module the view shows why, and loads nothing.
class WebPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit WebPreviewView(WebPreviewOptions options = {}, QWidget* parent = nullptr);
    ~WebPreviewView() override;

    // Loads the page from a new folder; an empty text keeps the page shown. When the
    // folder cannot be made or written, the page is loaded from the text instead.
    void setHtmlContent(const QString& html);
    // An empty page on the column's background, as while the template cannot be rendered;
    // the next setHtmlContent shows a page again.
    void showNothing();
    bool showsNothing() const { return showsNothing_; }
    // The template's folder, whose "Fonts" go beside the page (the bundle's without one).
    void setResourcesDirectory(const std::optional<std::filesystem::path>& directory);

    // The web view (a QWebEngineView); none when the Qt WebEngine module cannot be loaded.
    QWidget* webView() const;
    // Why there is no web view (the view shows it instead of pages); none while there is one.
    std::optional<QString> unavailableText() const;
    // The preview folders not yet removed, oldest first.
    const std::vector<std::filesystem::path>& folders() const { return folders_; }
    // The folder of the fonts the pages share, once a page was loaded from a folder.
    const std::optional<std::filesystem::path>& sharedFontsFolder() const { return sharedFonts_; }

signals:
    // A load ended; ok is false when the page could not be shown.
    void loadFinished(bool ok);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Scales the page so that the whole sheet fits the view's width, as the PDF preview does.
    void fitSheetToWidth();
    void scheduleRemoval(const std::filesystem::path& folder);
    void removeFolder(const std::filesystem::path& folder);
    void removeSharedFonts();

    WebPreviewOptions options_;
    std::optional<std::filesystem::path> resourcesDirectory_;
    std::unique_ptr<webengine::PreviewPage> page_;
    QLabel* unavailable_ = nullptr;
    std::vector<std::filesystem::path> folders_;
    std::set<std::filesystem::path> removalScheduled_;
    bool showsNothing_ = false;
    std::optional<std::filesystem::path> sharedFonts_;
    std::optional<std::filesystem::path> sharedFontsSource_;
};

// The template's PDF: PdfPagesView with the pages set apart by a margin.
class PDFPreviewView : public PdfPagesView {
    Q_OBJECT
public:
    explicit PDFPreviewView(QWidget* parent = nullptr);
};

// "Vorlage auswählen" with its hint, centred on the brand background; reports each
// time it comes on screen.
class TemplatePickerPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit TemplatePickerPlaceholder(QWidget* parent = nullptr);

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace ledra::app
