#pragma once

// The program's Qt WebEngine pages, in a module of their own ("ledra-webengine.so")
// that is loaded on first use: the engine's libraries take longer to load than the
// rest of the program, and nothing before the first window needs them. Everything
// that touches Qt WebEngine lives behind these interfaces; a print's failure comes
// back as a value.

#include "Rendering/PDFRenderError.h"
#include "Rendering/PageConfig.h"
#include "Platform/ProgramFiles.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QWidget;

namespace ledra::webengine {

// What a page prints: the page file inside its folder (the only folder its requests
// may reach, besides data: and blob:) and the file the PDF goes to.
struct PrintJob {
    QString folder;
    QUrl pageUrl;
    QString outputPath;
    PageConfig pageConfig;
    // How often the page is asked whether its fonts and images are ready.
    std::chrono::milliseconds readinessPollInterval{10};
};

// One page on an off-the-record profile of its own that prints one job at a time.
// GUI thread only. Destroying it (before the QApplication) abandons a print: its
// callback is never called; the page goes at once (while the engine makes its PDF,
// once the engine has answered, within 10 s), its profile once the engine has
// finished with the page.
class PrintPage {
public:
    virtual ~PrintPage() = default;
    // Loads and prints the job; `done` is called once, never from inside print(), with
    // none when the output file was printed, else why not. A page the watchdog ended
    // is replaced by a fresh one before `done` is called. Throws FileError, and calls
    // nothing, when the print's timer cannot be made.
    virtual void print(const PrintJob& job, std::function<void(std::optional<PDFRenderError>)> done) = 0;
};

// The web view of a template preview: a page on the previews' shared off-the-record
// profile whose requests may reach only the folder of the page it loads, data: and blob:.
// GUI thread only. Destroying it (before the QApplication) stops a load and removes the
// view; its window may be visible, hidden or being deleted.
class PreviewPage {
public:
    virtual ~PreviewPage() = default;
    // The view, a child of the parent it was made with.
    virtual QWidget* view() const = 0;
    // Loads the page at `url`, whose files lie in `folder`.
    virtual void load(const QString& folder, const QUrl& url) = 0;
    // Shows `html` without a folder: the page can read no file.
    virtual void setHtml(const QString& html) = 0;
    virtual double zoomFactor() const = 0;
    virtual void setZoomFactor(double factor) = 0;
    // Called when a load ends (ok: the page shows).
    virtual void onLoadFinished(std::function<void(bool ok)> handler) = 0;
    // Called when a load starts (started) or ends, with the page's URL.
    virtual void onLoadingChanged(std::function<void(bool started, const QUrl& url)> handler) = 0;
};

// What the module makes; it lives until the program ends and holds no page itself. The
// profiles that are left when the application ends are ended by Qt WebEngine with the
// application. GUI thread only.
class Module {
public:
    virtual ~Module() = default;
    virtual std::unique_ptr<PrintPage> makePrintPage() = 0;
    virtual std::unique_ptr<PreviewPage> makePreviewPage(QWidget* parent) = 0;
};

// The module file name and its folder relative to the installation prefix and to the
// build folder.
inline constexpr std::string_view moduleName = "ledra-webengine.so";
inline constexpr std::string_view modulesFolder = "lib/ledra/modules";

// Where the module of the program running `executable` is: "lib/ledra/modules/
// ledra-webengine.so" in the program's fixed places (under the prefix, and for a program
// of `buildDirectory` under that), never in a folder above them; refused when another
// account may have put it there or changed it (see Platform/ProgramFiles.h).
ProgramFile locateModule(const std::filesystem::path& executable, const std::filesystem::path& buildDirectory);

// Loads the module file at `path`; it is never unloaded. Before it is mapped, the file
// must be a regular ELF shared object of this machine that is as long as its headers
// say, so that a damaged or cut file is refused rather than mapped. Throws
// PDFRenderError (moduleUnavailable, with the German text of renderingtexts) when the
// file is missing or damaged, is another library or makes no module, and says why in
// the system log.
Module& loadModule(const std::filesystem::path& path);

// The module of this program, loaded by the first call that succeeds (GUI thread, once
// the QApplication exists). A module that cannot be loaded is a render failure: throws
// PDFRenderError (moduleUnavailable) and the program goes on. So is an engine that would
// refuse to start (as root without the sandbox switch, see Rendering/EngineStart.h): the
// module is then not loaded, and each call looks again. A missing, refused or
// damaged file is looked for again by the next call; a file that was mapped and made no
// module is not loaded a second time.
Module& module();

} // namespace ledra::webengine
