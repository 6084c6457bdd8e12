#pragma once

// The template editor's working state and its operations on templates: the library's
// list, the chosen template's HTML and CSS buffers, manifest, name and variable values,
// the debounced live HTML preview and the on-demand PDF preview, and saving,
// duplicating, renaming and deleting through the template library.
//
// Threading: lives on the GUI thread; every accessor and operation is called there.
// Library calls and the HTML render run synchronously; the PDF render is awaited.
// Failures of the library and the renderer are dropped and show only as state (empty
// buffers, empty preview, no PDF, unchanged list), except a template the library refuses
// to load: its German reason is loadError() until another template loads. A template
// syntax error becomes parserErrors(). Each published field has a change signal,
// emitted after it changed.

#include "Core/InvoiceDocument.h"
#include "Rendering/InvoiceTemplate.h"
#include "Rendering/PDFRenderer.h"
#include "Rendering/TemplateLibrary.h"
#include "Rendering/TemplateManifest.h"
#include "Templating/TemplateNode.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ledra {
class TemporaryDirectory;
}

namespace ledra::app {

// Which of the template's two files the code editor shows.
enum class ActiveFile { html, css };

struct TemplatesViewModelOptions {
    // The user templates folder; none: the library's standard folder.
    std::optional<std::filesystem::path> userTemplatesRoot = std::nullopt;
    // Quiet time after the last edit before the previews are rendered.
    std::chrono::milliseconds debounceInterval{250};
    // Settings of the PDF preview's renderer; its render folders always go into a
    // private folder of the view model, removed with it.
    PDFRendererOptions rendererOptions = {};
};

// The style block shown around the invoice in the live preview, limited to the
// screen medium: an A4-wide sheet with a shadow on a grey-green background.
extern const char* const screenPageStyle;

// The live preview's page: the rendered HTML with "<style>\n" + css + "\n</style>" and
// the screen page style in place of the first exact stylesheet link, else before the
// first "</head>", else unchanged.
std::string previewPage(const std::string& renderedHTML, const std::string& css);

class TemplatesViewModel : public QObject {
    Q_OBJECT
public:
    explicit TemplatesViewModel(TemplatesViewModelOptions options = {}, QObject* parent = nullptr);
    // An edit or save still waiting is written before the view model goes.
    ~TemplatesViewModel() override;

    // ---- published state
    const std::vector<TemplateLibrary::Entry>& entries() const { return entries_; }
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    const QString& htmlBuffer() const { return htmlBuffer_; }
    const QString& cssBuffer() const { return cssBuffer_; }
    ActiveFile activeFile() const { return activeFile_; }
    const std::vector<TemplateError>& parserErrors() const { return parserErrors_; }
    const QString& renderedHTML() const { return renderedHTML_; }
    const std::optional<QByteArray>& pdfData() const { return pdfData_; }
    bool showPrintPreview() const { return showPrintPreview_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QDateTime>& lastSaved() const { return lastSaved_; }
    const std::optional<TemplateManifest>& currentManifest() const { return currentManifest_; }
    const QString& nameBuffer() const { return nameBuffer_; }
    // Why the chosen template could not be loaded (the library's German message); empty
    // while it is loaded. Nothing of another template is shown or kept meanwhile.
    const QString& loadError() const { return loadError_; }

    // ---- unpublished state
    const std::map<std::string, std::string>& currentValues() const { return currentValues_; }
    const TemplateLibrary* library() const { return library_ ? &*library_ : nullptr; }
    PDFRenderer* pdfRenderer() const { return pdfRenderer_; }
    // Supplies the invoice both previews show; the sample invoice until replaced.
    void setPreviewDocumentProvider(std::function<InvoiceDocument()> provider);

    // The entry whose id is selectedID(); none when nothing is chosen or it is not listed.
    std::optional<TemplateLibrary::Entry> selectedEntry() const;

    // ---- operations
    // Stores the id, then loads the entry it names (on every call, also for the same id).
    void setSelectedID(const std::optional<std::string>& id);
    // Stores the flag; switching it on starts a PDF render at once.
    void setShowPrintPreview(bool on);
    void setActiveFile(ActiveFile file);
    // The code editor's writes; a changed buffer schedules a render, and the debounced
    // render saves an editable template whose buffers differ from what is stored.
    void setHtmlBuffer(const QString& text);
    void setCssBuffer(const QString& text);
    void setNameBuffer(const QString& text);

    // Refreshes entries(); chooses the first entry when none is chosen.
    void reload();
    // Fills buffers, manifest, name and values from the stored template and schedules a
    // render. A failed load empties the buffers, the preview and the PDF, clears manifest,
    // name, values and errors and sets loadError(); a save or render still waiting for
    // the previous template is dropped.
    void load(const TemplateLibrary::Entry& entry);
    // (Re)starts the debounced render.
    void scheduleRender();
    // Renders the live HTML preview now.
    void renderPreview();
    // Renders the PDF preview now; pdfData() is none after a failure.
    QCoro::Task<> renderPDF();
    // The template as edited (buffers, manifest, values, the entry's folder).
    InvoiceTemplate buildTemplate() const;
    // The value shown for a variable: the edited value, else its default, else empty.
    std::string value(const std::string& key) const;
    // Writes the chosen editable template (buffers as they are when the write runs).
    void save();
    // A variable change: stores the value, saves, schedules a render.
    void setVariableValue(const std::string& key, const std::string& newValue);

    void duplicateSelected();
    // A user template that does not load is not copied (the copy would lack what was
    // refused): loadError() says why and no folder is made.
    QCoro::Task<> duplicate(TemplateLibrary::Entry entry);
    void deleteSelected();
    QCoro::Task<> deleteTemplate(TemplateLibrary::Entry entry);
    // Trims the name; renames the chosen editable template, or puts the stored name back.
    void renameSelected(const QString& proposedName);
    QCoro::Task<> rename(TemplateLibrary::Entry entry, std::string newName, TemplateManifest manifest);

signals:
    void entriesChanged();
    void selectedIDChanged();
    void htmlBufferChanged();
    void cssBufferChanged();
    void activeFileChanged();
    void parserErrorsChanged();
    void renderedHTMLChanged();
    void pdfDataChanged();
    void showPrintPreviewChanged();
    void isSavingChanged();
    void lastSavedChanged();
    void currentManifestChanged();
    void nameBufferChanged();
    void loadErrorChanged();
    // A template's folder was removed (after a successful delete).
    void templateDeleted(const QString& id);
    // A debounced render has ended (its HTML and, with the print preview on, its PDF).
    void renderFinished();

private:
    struct PendingSave {
        TemplateLibrary::Entry entry;
        TemplateManifest manifest;
        std::uint64_t generation = 0;
    };

    QCoro::Task<> runDebouncedRender();
    void writePendingSave();
    bool hasUnsavedBufferEdits() const;

    void setEntries(std::vector<TemplateLibrary::Entry> entries);
    void setHtml(const QString& text);
    void setCss(const QString& text);
    void setParserErrors(std::vector<TemplateError> errors);
    void setRenderedHTML(const QString& html);
    void setPdfData(std::optional<QByteArray> data);
    void setIsSaving(bool saving);
    void setLastSaved(QDateTime when);
    void setCurrentManifest(std::optional<TemplateManifest> manifest);
    void setName(const QString& name);
    void setLoadError(const QString& message);

    TemplatesViewModelOptions options_;

    std::vector<TemplateLibrary::Entry> entries_;
    std::optional<std::string> selectedID_;
    QString htmlBuffer_;
    QString cssBuffer_;
    ActiveFile activeFile_ = ActiveFile::html;
    std::vector<TemplateError> parserErrors_;
    QString renderedHTML_;
    std::optional<QByteArray> pdfData_;
    bool showPrintPreview_ = false;
    bool isSaving_ = false;
    std::optional<QDateTime> lastSaved_;
    std::optional<TemplateManifest> currentManifest_;
    QString nameBuffer_;
    QString loadError_;
    std::map<std::string, std::string> currentValues_;

    std::optional<TemplateLibrary> library_;
    QTimer debounce_;
    std::unique_ptr<TemporaryDirectory> renderFolder_;
    PDFRenderer* pdfRenderer_ = nullptr;
    std::function<InvoiceDocument()> previewDocumentProvider_;

    // Counts loads: work started for one template never reaches the next.
    std::uint64_t generation_ = 0;
    std::optional<PendingSave> pendingSave_;
    // The buffers as last loaded or written, to tell unsaved edits.
    QString storedHTML_;
    QString storedCSS_;
};

} // namespace ledra::app
