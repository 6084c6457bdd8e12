/*
 * Holds the editing state of the template screen: the template list from a TemplateLibrary, the
 * selected ID, the HTML, CSS and name buffers, variable values and the manifest. It renders an
 * HTML preview and, on request, a PDF. Each edit restarts a debounce timer. When the timer fires,
 * the preview is rendered, changed buffers are saved, and a PDF follows if print preview is on.
 * Saves are queued to the event loop and merged into one write. A generation counter, raised on
 * each load and at destruction, marks work begun for an earlier template so that its PDF or save
 * is dropped.
 */
#include "TemplateEditor/TemplatesViewModel.h"

#include "TemplateEditor/TemplateEditorTexts.h"

#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PageConfig.h"

#include <QPointer>
#include <QSignalBlocker>

#include <exception>
#include <utility>

namespace ledra::app {

namespace texts = templateeditortexts;

// The @media screen rule keeps printed output unaffected. On screen, the body is framed as a
// 210mm-wide (A4) sheet on a tinted background.
const char* const screenPageStyle = "<style>\n"
                                    "@media screen {\n"
                                    "  html { background: #E6EADF; padding: 28px 24px; }\n"
                                    "  body {\n"
                                    "    padding: 18mm 16mm;\n"
                                    "    width: 210mm;\n"
                                    "    max-width: 100%;\n"
                                    "    margin: 0 auto;\n"
                                    "    box-shadow: 0 3px 24px rgba(12, 22, 17, 0.18);\n"
                                    "    border-radius: 3px;\n"
                                    "  }\n"
                                    "}\n"
                                    "</style>";

// Puts the CSS inline. The first stylesheet link is replaced; if there is none, the block goes
// before </head>; if neither is found, the page is returned without the CSS. Example: "<head><link
// rel=\"stylesheet\" href=\"styles.css\"></head>" becomes
// "<head><style>\n…css…\n</style><style>@media screen…</style></head>".
std::string previewPage(const std::string& renderedHTML, const std::string& css) {
    static const std::string stylesheetLink = R"(<link rel="stylesheet" href="styles.css">)";
    const std::string styleBlock = "<style>\n" + css + "\n</style>" + screenPageStyle;
    std::string page = renderedHTML;
    if (const auto link = page.find(stylesheetLink); link != std::string::npos) {
        page.replace(link, stylesheetLink.size(), styleBlock);
    } else if (const auto head = page.find("</head>"); head != std::string::npos) {
        page.insert(head, styleBlock);
    }
    return page;
}

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// The library uses the configured root if one is set and its default location otherwise. If
// construction throws, library_ is left empty and reload publishes an empty list.
TemplatesViewModel::TemplatesViewModel(TemplatesViewModelOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      previewDocumentProvider_([] { return InvoiceContextBuilder::sampleDocument(); }) {
    try {
        if (options_.userTemplatesRoot) {
            library_.emplace(*options_.userTemplatesRoot);
        } else {
            library_.emplace();
        }
    } catch (const std::exception&) {
        // No user folder can be named: the list fails, so the screen shows its placeholder.
        library_.reset();
    }
    // Because the timer is single-shot and start() restarts the interval, a burst of edits leads
    // to one render after the last edit.
    debounce_.setSingleShot(true);
    debounce_.setInterval(options_.debounceInterval);
    // The empty continuation lets the coroutine run to completion, tied to this object's lifetime.
    connect(&debounce_, &QTimer::timeout, this, [this] { QCoro::connect(runDebouncedRender(), this, [] {}); });
}

TemplatesViewModel::~TemplatesViewModel() {
    // Nobody observes the view model any more; what the user typed is still written.
    const QSignalBlocker blocker(this);
    debounce_.stop();
    // save() only queues its write, and a queued call to an object being destroyed would never
    // arrive, so the write is done directly on the next line.
    if (hasUnsavedBufferEdits()) save();
    writePendingSave();
    // Its unfinished render ends in here; as a render of an older generation it shows
    // nothing.
    ++generation_;
    delete pdfRenderer_;
    pdfRenderer_ = nullptr;
}

void TemplatesViewModel::setPreviewDocumentProvider(std::function<InvoiceDocument()> provider) {
    previewDocumentProvider_ = std::move(provider);
}

// Searches entries_ for the selected ID and returns a copy. It returns nullopt when nothing is
// selected or the ID is not listed, for example after a delete and before the following reload.
std::optional<TemplateLibrary::Entry> TemplatesViewModel::selectedEntry() const {
    if (!selectedID_) return std::nullopt;
    for (const auto& entry : entries_) {
        if (entry.id == *selectedID_) return entry;
    }
    return std::nullopt;
}

// ---- setters of the published fields

void TemplatesViewModel::setEntries(std::vector<TemplateLibrary::Entry> entries) {
    // Like the other field setters except setPdfData and setLastSaved, this one emits only when
    // the value actually changes.
    if (entries == entries_) return;
    entries_ = std::move(entries);
    emit entriesChanged();
}

void TemplatesViewModel::setHtml(const QString& text) {
    if (text == htmlBuffer_) return;
    htmlBuffer_ = text;
    emit htmlBufferChanged();
}

void TemplatesViewModel::setCss(const QString& text) {
    if (text == cssBuffer_) return;
    cssBuffer_ = text;
    emit cssBufferChanged();
}

void TemplatesViewModel::setParserErrors(std::vector<TemplateError> errors) {
    if (errors == parserErrors_) return;
    parserErrors_ = std::move(errors);
    emit parserErrorsChanged();
}

void TemplatesViewModel::setRenderedHTML(const QString& html) {
    if (html == renderedHTML_) return;
    renderedHTML_ = html;
    emit renderedHTMLChanged();
}

void TemplatesViewModel::setPdfData(std::optional<QByteArray> data) {
    pdfData_ = std::move(data);
    // Every render announces its result, also the same bytes again.
    emit pdfDataChanged();
}

void TemplatesViewModel::setIsSaving(bool saving) {
    if (saving == isSaving_) return;
    isSaving_ = saving;
    emit isSavingChanged();
}

// Always emits, so each completed save or rename is announced even within the same second.
void TemplatesViewModel::setLastSaved(QDateTime when) {
    lastSaved_ = std::move(when);
    emit lastSavedChanged();
}

void TemplatesViewModel::setCurrentManifest(std::optional<TemplateManifest> manifest) {
    if (manifest == currentManifest_) return;
    currentManifest_ = std::move(manifest);
    emit currentManifestChanged();
}

void TemplatesViewModel::setName(const QString& name) {
    if (name == nameBuffer_) return;
    nameBuffer_ = name;
    emit nameBufferChanged();
}

void TemplatesViewModel::setLoadError(const QString& message) {
    if (message == loadError_) return;
    loadError_ = message;
    emit loadErrorChanged();
}

// ---- bindings

void TemplatesViewModel::setSelectedID(const std::optional<std::string>& id) {
    // The signal fires only when the ID changes, but load runs whenever the ID names a listed
    // entry, so selecting the current template again reloads it from the library. An unlisted ID
    // only changes the selection.
    const bool changed = id != selectedID_;
    selectedID_ = id;
    if (changed) emit selectedIDChanged();
    if (const auto entry = selectedEntry()) load(*entry);
}

void TemplatesViewModel::setShowPrintPreview(bool on) {
    const bool changed = on != showPrintPreview_;
    showPrintPreview_ = on;
    if (changed) emit showPrintPreviewChanged();
    // Each call with on set to true starts a new PDF render, even if print preview was already on.
    if (on) QCoro::connect(renderPDF(), this, [] {});
}

void TemplatesViewModel::setActiveFile(ActiveFile file) {
    if (file == activeFile_) return;
    activeFile_ = file;
    emit activeFileChanged();
}

// These are the user-edit bindings: they also schedule a render. load calls setHtml and setCss
// directly and schedules its own render.
void TemplatesViewModel::setHtmlBuffer(const QString& text) {
    if (text == htmlBuffer_) return;
    setHtml(text);
    scheduleRender();
}

void TemplatesViewModel::setCssBuffer(const QString& text) {
    if (text == cssBuffer_) return;
    setCss(text);
    scheduleRender();
}

// Name edits neither render nor save; renameSelected commits them.
void TemplatesViewModel::setNameBuffer(const QString& text) { setName(text); }

// ---- list and load

void TemplatesViewModel::reload() {
    if (!library_) {
        setEntries({});
        return;
    }
    std::vector<TemplateLibrary::Entry> list;
    try {
        list = library_->list();
    } catch (const std::exception&) {
        setEntries({});
        return;
    }
    setEntries(std::move(list));
    if (!selectedID_ && !entries_.empty()) setSelectedID(entries_.front().id);
}

// When there is no library, the refusal stays the generic "unavailable" text. Otherwise a library
// exception supplies its own message.
void TemplatesViewModel::load(const TemplateLibrary::Entry& entry) {
    // Whatever was started for the template shown so far ends here.
    ++generation_;
    debounce_.stop();
    std::optional<InvoiceTemplate> loaded;
    QString refusal = QString::fromUtf8(texts::templateUnavailable);
    if (library_) {
        try {
            loaded = library_->load(entry.id);
        } catch (const std::exception& error) {
            loaded.reset();
            refusal = QString::fromUtf8(error.what());
        }
    }
    if (!loaded) {
        // Nothing of the template shown before may stay and be saved into this one.
        storedHTML_.clear();
        storedCSS_.clear();
        setHtml(QString());
        setCss(QString());
        currentValues_.clear();
        setCurrentManifest(std::nullopt);
        setName(QString());
        setParserErrors({});
        // The previews of the template shown before would pass for this one.
        setRenderedHTML(QString());
        if (pdfData_) setPdfData(std::nullopt);
        setLoadError(refusal);
        return;
    }
    setLoadError(QString());
    storedHTML_ = qt(loaded->html);
    storedCSS_ = qt(loaded->css);
    setHtml(storedHTML_);
    setCss(storedCSS_);
    // A manifest without stored values starts with an empty map, so value() falls back to the
    // variables' defaults.
    currentValues_ = loaded->manifest.values.value_or(std::map<std::string, std::string>{});
    setCurrentManifest(loaded->manifest);
    setName(qt(loaded->manifest.name));
    setParserErrors({});
    scheduleRender();
}

// ---- rendering

void TemplatesViewModel::scheduleRender() { debounce_.start(); }

// The QPointer detects destruction of the view model during the PDF await. The preview is built
// synchronously first, and renderFinished is emitted only after any PDF has been delivered.
QCoro::Task<> TemplatesViewModel::runDebouncedRender() {
    QPointer<TemplatesViewModel> self(this);
    renderPreview();
    // Edits of the page or the stylesheet are kept without waiting for a variable change.
    if (hasUnsavedBufferEdits()) save();
    if (showPrintPreview_) {
        co_await renderPDF();
        if (!self) co_return;
    }
    emit renderFinished();
}

// Errors are cleared before each attempt. A TemplateError becomes the single parser error, and any
// other exception just empties the preview.
void TemplatesViewModel::renderPreview() {
    setParserErrors({});
    const InvoiceTemplate invoiceTemplate = buildTemplate();
    const InvoiceDocument document = previewDocumentProvider_();
    std::string html;
    try {
        html = PDFRenderer::renderHTML(document, invoiceTemplate);
    } catch (const TemplateError& error) {
        setParserErrors({error});
        setRenderedHTML(QString());
        return;
    } catch (const std::exception&) {
        setRenderedHTML(QString());
        return;
    }
    setRenderedHTML(qt(previewPage(html, invoiceTemplate.css)));
}

// The renderer is created on first use, inside a new temporary folder. If that folder cannot be
// created, the PDF is cleared and no renderer is made. The generation number is read before the
// await so that a result arriving after a load can be recognised as out of date.
QCoro::Task<> TemplatesViewModel::renderPDF() {
    QPointer<TemplatesViewModel> self(this);
    const std::uint64_t generation = generation_;
    if (pdfRenderer_ == nullptr) {
        try {
            // Renders abandoned with the view model leave their folders in here.
            renderFolder_ = std::make_unique<TemporaryDirectory>();
        } catch (const std::exception&) {
            setPdfData(std::nullopt);
            co_return;
        }
        PDFRendererOptions rendererOptions = options_.rendererOptions;
        rendererOptions.temporaryDirectory = renderFolder_->path();
        pdfRenderer_ = new PDFRenderer(PageConfig::a4, std::move(rendererOptions), this);
    }
    InvoiceTemplate invoiceTemplate = buildTemplate();
    InvoiceDocument document = previewDocumentProvider_();
    std::optional<QByteArray> pdf;
    try {
        pdf = co_await pdfRenderer_->render(std::move(document), std::move(invoiceTemplate), PageConfig::a4);
    } catch (const std::exception&) {
        pdf.reset();
    }
    if (!self) co_return;
    // The PDF of a template no longer chosen is not shown as the chosen one's.
    if (generation != generation_) co_return;
    setPdfData(std::move(pdf));
}

// With no manifest loaded, a fallback manifest (version 1.0.0, engine 1) lets an HTML preview
// still be built. Resources come from the selected entry's directory, and the current values
// override the brand values.
InvoiceTemplate TemplatesViewModel::buildTemplate() const {
    const auto entry = selectedEntry();
    return InvoiceTemplate{
        .manifest = currentManifest_.value_or(
            TemplateManifest{.name = texts::fallbackManifestName, .version = "1.0.0", .engine = 1}),
        .html = htmlBuffer_.toStdString(),
        .css = cssBuffer_.toStdString(),
        .resourcesDir = entry ? entry->directory : std::nullopt,
        .partials = {},
        .brandOverrides = currentValues_,
    };
}

// Lookup order is: a set value, then the manifest's default for that variable, then an empty
// string. Example: if "accent" has no set value and its variable's default is "blue", the result
// is "blue"; with no default it is "".
std::string TemplatesViewModel::value(const std::string& key) const {
    if (const auto found = currentValues_.find(key); found != currentValues_.end()) return found->second;
    if (currentManifest_) {
        for (const auto& variable : currentManifest_->variables) {
            if (variable.key == key) return variable.defaultValue.value_or(std::string());
        }
    }
    return {};
}

// ---- saving

bool TemplatesViewModel::hasUnsavedBufferEdits() const {
    const auto entry = selectedEntry();
    return entry && !entry->isReadOnly && currentManifest_ && (htmlBuffer_ != storedHTML_ || cssBuffer_ != storedCSS_);
}

// The manifest with the current values is published at once; an empty value map is stored as
// absent. Example: two saves in one event-loop turn queue a single writePendingSave, and the
// second replaces the first's pending data.
void TemplatesViewModel::save() {
    const auto entry = selectedEntry();
    if (!entry || entry->isReadOnly || !currentManifest_) return;
    TemplateManifest manifest = *currentManifest_;
    manifest.values = currentValues_.empty() ? std::nullopt : std::optional(currentValues_);
    setCurrentManifest(manifest);
    setIsSaving(true);
    // Saves that pile up before the write runs are one write of the latest state.
    const bool writeQueued = pendingSave_.has_value();
    pendingSave_ = PendingSave{.entry = *entry, .manifest = std::move(manifest), .generation = generation_};
    if (!writeQueued) QMetaObject::invokeMethod(this, &TemplatesViewModel::writePendingSave, Qt::QueuedConnection);
}

void TemplatesViewModel::writePendingSave() {
    if (!pendingSave_) return;
    const PendingSave pending = std::move(*pendingSave_);
    pendingSave_.reset();
    // A save asked for before another template was chosen is dropped: the buffers now
    // hold the other template.
    if (pending.generation == generation_ && library_) {
        try {
            // The buffers are read when the write runs, not when the save was requested, so edits
            // made in between are written too.
            library_->save(pending.entry.id, htmlBuffer_.toStdString(), cssBuffer_.toStdString(), pending.manifest);
            storedHTML_ = htmlBuffer_;
            storedCSS_ = cssBuffer_;
            setLastSaved(QDateTime::currentDateTime());
        } catch (const std::exception&) {
            // Shown only by the missing saved mark.
        }
    }
    // Cleared even when the save was dropped or failed, so the indicator never stays on.
    setIsSaving(false);
}

// Stores the value, then saves and schedules a render; a key that is not yet set is added.
void TemplatesViewModel::setVariableValue(const std::string& key, const std::string& newValue) {
    currentValues_[key] = newValue;
    save();
    scheduleRender();
}

// ---- duplicate, delete, rename

void TemplatesViewModel::duplicateSelected() {
    const auto entry = selectedEntry();
    if (!entry) return;
    // Queued so that the copy starts after the current event, using a snapshot of the entry taken
    // now.
    QMetaObject::invokeMethod(
        this, [this, entry = *entry] { QCoro::connect(duplicate(entry), this, [] {}); }, Qt::QueuedConnection);
}

QCoro::Task<> TemplatesViewModel::duplicate(TemplateLibrary::Entry entry) {
    if (!library_) co_return;
    // A writable template is first loaded as a check. If it cannot be read, the error is shown
    // only if that template is still selected, and no copy is made.
    if (!entry.isReadOnly) {
        try {
            library_->load(entry.id);
        } catch (const std::exception& error) {
            if (selectedID_ == entry.id) setLoadError(QString::fromUtf8(error.what()));
            co_return;
        }
    }
    std::string newID;
    try {
        // The copy is named after the original plus the copy suffix. After a reload, the new ID is
        // selected, which loads the copy.
        newID = library_->duplicate(entry.id, entry.name + texts::copySuffix);
    } catch (const std::exception&) {
        co_return;
    }
    reload();
    setSelectedID(newID);
}

void TemplatesViewModel::deleteSelected() {
    const auto entry = selectedEntry();
    if (!entry || entry->isReadOnly) return;
    QMetaObject::invokeMethod(
        this, [this, entry = *entry] { QCoro::connect(deleteTemplate(entry), this, [] {}); }, Qt::QueuedConnection);
}

QCoro::Task<> TemplatesViewModel::deleteTemplate(TemplateLibrary::Entry entry) {
    if (!library_) co_return;
    try {
        // On failure nothing changes. On success, templateDeleted goes out before the selection
        // moves to the bundled standard template, so the view can clear a stored default that
        // pointed at the deleted template.
        library_->deleteTemplate(entry.id);
    } catch (const std::exception&) {
        co_return;
    }
    reload();
    emit templateDeleted(qt(entry.id));
    setSelectedID(std::string(BundledTemplate::standardID));
}

// The name is trimmed first. Example: "  Acme  " becomes "Acme". An empty result, or one equal to
// the current name, restores the name buffer instead of renaming.
void TemplatesViewModel::renameSelected(const QString& proposedName) {
    const auto entry = selectedEntry();
    if (!entry || entry->isReadOnly || !currentManifest_) return;
    const QString trimmed = proposedName.trimmed();
    if (trimmed.isEmpty() || trimmed.toStdString() == currentManifest_->name) {
        setName(qt(currentManifest_->name));
        return;
    }
    setIsSaving(true);
    QMetaObject::invokeMethod(
        this,
        [this, entry = *entry, name = trimmed.toStdString(), manifest = *currentManifest_] {
            QCoro::connect(rename(entry, name, manifest), this, [] {});
        },
        Qt::QueuedConnection);
}

// The manifest is the one captured when the rename was requested. It replaces the current manifest
// only if the same template is still selected. The saved time is updated whenever the library
// rename succeeds.
QCoro::Task<> TemplatesViewModel::rename(TemplateLibrary::Entry entry, std::string newName, TemplateManifest manifest) {
    bool renamed = false;
    if (library_) {
        try {
            library_->rename(entry.id, newName);
            renamed = true;
        } catch (const std::exception&) {
            renamed = false;
        }
    }
    if (renamed) {
        // Only while the renamed template is still the one shown does its manifest
        // become the edited one.
        if (selectedID_ == entry.id && currentManifest_) {
            manifest.name = newName;
            setCurrentManifest(std::move(manifest));
            setName(qt(newName));
        }
        reload();
        setLastSaved(QDateTime::currentDateTime());
    }
    // Cleared whether or not the rename succeeded, matching the setIsSaving(true) in
    // renameSelected.
    setIsSaving(false);
    co_return;
}

} // namespace ledra::app
