// The template editor over real template folders: the view model's operations with
// the library and the renderer, and the templates screen over a model on temporary
// files with its previews in Qt WebEngine and Qt PDF.
#include "Support/WebPreviewSupport.h"
#include "Support/WidgetTestSupport.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Settings.h"
#include "Platform/Files.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/TemplateManifest.h"
#include "Support/SuiteFixture.h"
#include "TemplateEditor/CodeEditorView.h"
#include "TemplateEditor/SyntaxHighlighter.h"
#include "TemplateEditor/TemplateEditorView.h"
#include "TemplateEditor/TemplatesView.h"
#include "TemplateEditor/TemplatesViewModel.h"
#include "Templating/TemplatingTexts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPdfDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace ledra;
using namespace ledra::app;
namespace fs = std::filesystem;

namespace {

// Timeout in milliseconds for every wait that needs a render, a web page load or a PDF. The plain
// qWaitFor calls keep Qt's default of five seconds.
constexpr int renderWait = 60000;

// Reads a whole file so a test can compare the bytes on disk before and after a step.
std::string fileText(const fs::path& path) { return readFile(path); }

// Byte for byte, reported by length and first difference rather than whole files.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    // Equal strings pass at once. Otherwise the loop stops at the first differing byte. For "abc"
    // against "abd" it stops at 2, and the message reads "3 bytes instead of 3, first difference
    // at byte 2". Each side is cut to 40 bytes from there, so a long template never floods the
    // log.
    if (actual == expected) return ::testing::AssertionSuccess();
    // When one string is a prefix of the other, the loop stops at the shorter length. The substr
    // on the shorter side then yields an empty string, which is still valid.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                         << ", first difference at byte " << at << ": \""
                                         << actual.substr(at, 40) << "\" instead of \"" << expected.substr(at, 40)
                                         << "\"";
}

// Lists a folder's entry names, sorted so that comparisons do not depend on directory order.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload turns a missing or unreadable folder into an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Makes the parent folders first, so any path under a temporary folder can be written. Binary mode
// keeps the bytes exactly as given.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A user template folder with a page, a stylesheet and a manifest of one colour variable.
void writeTemplate(const fs::path& root, const std::string& id, const std::string& name) {
    // The page links "styles.css" in the one exact form the preview page replaces with an inline
    // style block. It also puts its single heading on one line, which the column numbers of parser
    // errors depend on.
    writeText(root / id / "template.html",
              "<html><head><link rel=\"stylesheet\" href=\"styles.css\"></head><body><h1>{{invoice.number}}</h1>"
              "</body></html>");
    writeText(root / id / "styles.css", "h1 { color: var(--accent); }");
    // There is one variable of each type, in a fixed order. The screen tests take the rows by
    // index as accent, closing and logo. The logo has no default, so its button shows the "no
    // image" text.
    const std::vector<TemplateVariable> variables = {
        {.key = "accent", .type = TemplateVariableType::color, .label = "Akzent", .defaultValue = "#123456"},
        {.key = "closing", .type = TemplateVariableType::text, .label = "Schluss", .defaultValue = "Danke"},
        {.key = "logo", .type = TemplateVariableType::image, .label = "Logo"},
    };
    // The manifest carries no stored values, so the view model shows each variable's default until
    // the user changes it.
    writeText(root / id / "manifest.json",
              encodeTemplateManifest({.name = name, .version = "1.0", .engine = 1, .variables = variables}));
}

// The result of a script in the page, waited for.
QVariant pageScript(QWebEnginePage& page, const QString& script) {
    // runJavaScript answers through a callback, so the result lands in an optional. The wait polls
    // until the optional is set.
    std::optional<QVariant> result;
    page.runJavaScript(script, [&](const QVariant& value) { result = value; });
    // On timeout this records a failure but does not abort, and the caller then gets an empty
    // QVariant.
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, renderWait));
    return result.value_or(QVariant());
}

// Each test gets its own temporary folder. The user templates root does not exist until a test
// writes a template into it.
class ViewModelTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    fs::path root = folder.path() / "Templates";

    TemplatesViewModelOptions options() const {
        // A 30 ms debounce keeps the waits for autosave and re-render short while still delaying
        // writes.
        return {.userTemplatesRoot = root, .debounceInterval = std::chrono::milliseconds(30)};
    }
};

TEST_F(ViewModelTest, DuplicatedBuiltInTemplateSavesItsCSSAfterTheDebounceAndRendersThePDFAgain) {
    // With an empty root, the only entry is the built-in template, and it is selected on reload.
    TemplatesViewModel vm(options());
    vm.reload();
    ASSERT_EQ(vm.entries().size(), 1u);
    ASSERT_EQ(vm.selectedID(), std::optional<std::string>("ledra-standard"));
    ASSERT_FALSE(vm.htmlBuffer().isEmpty());
    EXPECT_EQ(vm.nameBuffer(), QStringLiteral("Ledra Standard"));
    // The first render runs in the background, so the rendered HTML is only waited for, never read
    // at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.renderedHTML().isEmpty(); }, 5000));
    EXPECT_TRUE(vm.renderedHTML().contains(QStringLiteral("@media screen")));

    // Duplicating finishes in the background; the selection moves to the copy only when that is
    // done.
    vm.duplicateSelected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.selectedID() != std::optional<std::string>("ledra-standard"); }));
    const auto copy = vm.selectedEntry();
    ASSERT_TRUE(copy.has_value());
    // The copy's name is the original's name followed by " (Kopie)". The copy is writable and has
    // a folder on disk.
    EXPECT_EQ(copy->name, "Ledra Standard (Kopie)");
    EXPECT_FALSE(copy->isReadOnly);
    ASSERT_TRUE(copy->directory.has_value());

    // Turning on the print preview makes the view model render a PDF as well. It is kept here to
    // compare against the PDF after the edit.
    vm.setShowPrintPreview(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.pdfData().has_value(); }, renderWait));
    const QByteArray firstPDF = *vm.pdfData();

    // The spy is made before the edit, so it counts only renders that come after it.
    QSignalSpy rendered(&vm, &TemplatesViewModel::renderFinished);
    const std::string storedCSS = fileText(*copy->directory / "styles.css");
    // Appending a rule only starts the debounce. The file check right below shows that nothing has
    // been written synchronously.
    vm.setCssBuffer(vm.cssBuffer() + QStringLiteral("\nh1 { color: #D9421F; }\n"));
    // Nothing is written before the edits have settled.
    EXPECT_EQ(fileText(*copy->directory / "styles.css"), storedCSS);
    // The render after the edit finishes first. The save is waited for separately, because the two
    // are only required to have both happened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rendered.count() > 0; }, renderWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
    EXPECT_NE(fileText(*copy->directory / "styles.css").find("#D9421F"), std::string::npos);
    EXPECT_TRUE(vm.lastSaved().has_value());
    ASSERT_TRUE(vm.pdfData().has_value());
    EXPECT_TRUE(vm.pdfData()->startsWith("%PDF"));
    // The new PDF must differ from the first, which shows that the edit reached the print render
    // and not only the HTML.
    EXPECT_NE(*vm.pdfData(), firstPDF);
    EXPECT_TRUE(vm.renderedHTML().contains(QStringLiteral("#D9421F")));
}

TEST_F(ViewModelTest, TemplateSyntaxErrorBecomesTheOneParserErrorUntilFixed) {
    TemplatesViewModel vm(options());
    vm.reload();
    vm.setHtmlBuffer(QStringLiteral("<html><head></head><body>\n  {{#if invoice.number}}\n</body></html>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.parserErrors().empty(); }, 5000));
    ASSERT_EQ(vm.parserErrors().size(), 1u);
    const TemplateError& error = vm.parserErrors().front();
    EXPECT_EQ(error.message(), std::string(templatingtexts::unclosedIf));
    EXPECT_EQ(error.line(), 2);
    EXPECT_EQ(error.column(), 3);
    // While the template does not parse, the rendered HTML is emptied rather than left at the last
    // good render.
    EXPECT_TRUE(vm.renderedHTML().isEmpty());

    // A closed "{{#if}}" parses again; the error list empties and a render comes back.
    vm.setHtmlBuffer(QStringLiteral("<html><head></head><body>{{#if invoice.number}}x{{/if}}</body></html>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.parserErrors().empty(); }, 5000));
    EXPECT_FALSE(vm.renderedHTML().isEmpty());
    // The built-in template is never written.
    EXPECT_FALSE(vm.lastSaved().has_value());
}

TEST_F(ViewModelTest, RenameTrimsAndKeepsTheIdBlankOrSameNamePutsTheStoredNameBack) {
    // A user template named "eigene" is written, so renaming is allowed; the built-in template is
    // read-only.
    writeTemplate(root, "eigene", "Eigene");
    TemplatesViewModel vm(options());
    vm.reload();
    vm.setSelectedID(std::string("eigene"));
    ASSERT_EQ(vm.nameBuffer(), QStringLiteral("Eigene"));

    // Leading and trailing blanks and the newline are trimmed, so "  Neue Vorlage \n" becomes
    // "Neue Vorlage".
    vm.setNameBuffer(QStringLiteral("  Neue Vorlage \n"));
    vm.renameSelected(vm.nameBuffer());
    // renameSelected flags the save at once; the write itself finishes later.
    EXPECT_TRUE(vm.isSaving());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
    EXPECT_EQ(vm.nameBuffer(), QStringLiteral("Neue Vorlage"));
    EXPECT_EQ(vm.currentManifest()->name, "Neue Vorlage");
    EXPECT_EQ(vm.selectedEntry()->name, "Neue Vorlage");
    // The rename changes only the name in the manifest. The id, which is also the folder name,
    // stays "eigene".
    EXPECT_EQ(vm.selectedEntry()->id, "eigene");
    EXPECT_EQ(decodeTemplateManifest(fileText(root / "eigene" / "manifest.json")).name, "Neue Vorlage");
    EXPECT_TRUE(vm.lastSaved().has_value());

    // This stored manifest is the reference that neither of the following proposals may change.
    const std::string stored = fileText(root / "eigene" / "manifest.json");
    // The first proposal is blank and the second trims to the current name. Neither starts a save,
    // and both put the stored name back into the field.
    for (const QString& proposal : {QStringLiteral("   "), QStringLiteral(" Neue Vorlage ")}) {
        vm.setNameBuffer(proposal);
        vm.renameSelected(proposal);
        EXPECT_FALSE(vm.isSaving());
        EXPECT_EQ(vm.nameBuffer(), QStringLiteral("Neue Vorlage"));
    }
    // Lets any queued save run before the file is compared byte for byte.
    QCoreApplication::processEvents();
    EXPECT_EQ(fileText(root / "eigene" / "manifest.json"), stored);

    // The built-in template: nothing happens, the field keeps what was typed.
    vm.setSelectedID(std::string("ledra-standard"));
    // On the read-only built-in template, the rename is ignored without resetting the field, so
    // what was typed stays.
    vm.setNameBuffer(QStringLiteral("Anders"));
    vm.renameSelected(QStringLiteral("Anders"));
    EXPECT_FALSE(vm.isSaving());
    EXPECT_EQ(vm.nameBuffer(), QStringLiteral("Anders"));
}

TEST_F(ViewModelTest, FailedLoadClearsTheManifestAndValuesOfThePreviousTemplate) {
    writeTemplate(root, "a-gut", "Gut");
    // A manifest of just "{" cannot be decoded. The folder is still listed, which gives three
    // entries together with the built-in template.
    writeText(root / "b-kaputt" / "manifest.json", "{");
    TemplatesViewModel vm(options());
    vm.reload();
    ASSERT_EQ(vm.entries().size(), 3u);
    vm.setSelectedID(std::string("a-gut"));
    // A value change starts a save; it is waited for so that the broken template is selected only
    // after "a-gut" is written.
    vm.setVariableValue("accent", "#ABCDEF");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
    ASSERT_EQ(vm.value("accent"), "#ABCDEF");

    // Selecting the broken template empties every buffer, the manifest and the values. Nothing of
    // "a-gut" may then be edited or saved under the broken template's id.
    vm.setSelectedID(std::string("b-kaputt"));
    EXPECT_TRUE(vm.htmlBuffer().isEmpty());
    EXPECT_TRUE(vm.cssBuffer().isEmpty());
    EXPECT_FALSE(vm.currentManifest().has_value());
    EXPECT_TRUE(vm.currentValues().empty());
    EXPECT_TRUE(vm.nameBuffer().isEmpty());
    EXPECT_EQ(vm.value("accent"), "");
    // Nothing of the other template can be saved into the broken one.
    vm.setVariableValue("accent", "#000000");
    vm.setHtmlBuffer(QStringLiteral("<p>neu</p>"));
    // 150 ms is well past the 30 ms debounce, so any save the edits above could start has had time
    // to run.
    QTest::qWait(150);
    EXPECT_EQ(fileText(root / "b-kaputt" / "manifest.json"), "{");
    // No template.html appears, so the HTML edit was not saved into the broken folder either.
    EXPECT_FALSE(fs::exists(root / "b-kaputt" / "template.html"));
}

TEST_F(ViewModelTest, SaveAskedForBeforeTheSelectionChangedIsDropped) {
    writeTemplate(root, "a", "A");
    writeTemplate(root, "b", "B");
    TemplatesViewModel vm(options());
    vm.reload();
    vm.setSelectedID(std::string("a"));
    const std::string storedA = fileText(root / "a" / "manifest.json");
    const std::string storedB = fileText(root / "b" / "manifest.json");
    const std::string pageB = fileText(root / "b" / "template.html");

    // A variable change starts saving at once, without the debounce. The selection therefore
    // changes while that save is still pending.
    vm.setVariableValue("accent", "#112233");
    ASSERT_TRUE(vm.isSaving());
    vm.setSelectedID(std::string("b"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
    // The extra wait catches a write that might land after the saving flag drops.
    QTest::qWait(100);
    EXPECT_EQ(fileText(root / "b" / "manifest.json"), storedB);
    EXPECT_EQ(fileText(root / "b" / "template.html"), pageB);
    EXPECT_EQ(fileText(root / "a" / "manifest.json"), storedA);
    // Neither file changed, and no save time was recorded, so the save asked for under "a" was
    // dropped rather than redirected to "b".
    EXPECT_FALSE(vm.lastSaved().has_value());
}

TEST_F(ViewModelTest, VariableSaveWritesValuesAndAnEditLeftIsWrittenWhenTheViewModelGoes) {
    writeTemplate(root, "a", "A");
    {
        // The view model lives only inside this block. Its destructor runs at the closing brace,
        // before the CSS file is checked.
        TemplatesViewModel vm(options());
        vm.reload();
        vm.setSelectedID(std::string("a"));
        EXPECT_EQ(vm.value("accent"), "#123456");
        // Setting the value to an empty string stores "" for "accent". The default "#123456" no
        // longer applies.
        vm.setVariableValue("accent", "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.lastSaved().has_value() && !vm.isSaving(); }));
        // An empty value is a value: the default no longer shows.
        EXPECT_EQ(vm.value("accent"), "");
        const auto stored = decodeTemplateManifest(fileText(root / "a" / "manifest.json"));
        // Only the changed variable is stored; "closing" and "logo" stay absent and keep their
        // defaults.
        EXPECT_EQ(stored.values, (std::map<std::string, std::string>{{"accent", ""}}));

        // Typed just before the screen closes: still written.
        vm.setCssBuffer(QStringLiteral("h1 { color: red; }"));
    }
    // The CSS edit was still inside the 30 ms debounce when the view model went, yet it reached
    // the file.
    EXPECT_EQ(fileText(root / "a" / "styles.css"), "h1 { color: red; }");
}

TEST_F(ViewModelTest, NoValuesAreSavedAsAbsentAndTheFallbackManifestBuildsThePreview) {
    writeTemplate(root, "a", "A");
    TemplatesViewModel vm(options());
    // Before reload, no template is loaded, and buildTemplate falls back to a manifest named
    // "Vorschau", version "1.0.0", engine 1.
    EXPECT_EQ(vm.buildTemplate().manifest.name, "Vorschau");
    EXPECT_EQ(vm.buildTemplate().manifest.version, "1.0.0");
    EXPECT_EQ(vm.buildTemplate().manifest.engine, 1);
    vm.reload();
    vm.setSelectedID(std::string("a"));
    // Saving a template whose values were never set writes a manifest without a "values" key at
    // all, not an empty object.
    vm.save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.lastSaved().has_value(); }));
    EXPECT_EQ(fileText(root / "a" / "manifest.json").find("\"values\""), std::string::npos);
    // After loading, the built template takes its resources from the template's own folder.
    EXPECT_EQ(vm.buildTemplate().resourcesDir, std::optional<fs::path>(root / "a"));
}

// ---- the screen over a model

class TemplatesScreenTest : public ledra::testing::SuiteContainerTest {
protected:
    std::unique_ptr<AppModel> model;
    // Holds the caller's XDG_DATA_HOME, if any, so that TearDown can restore it.
    std::optional<std::string> oldDataHome;
    // Where the tests write user templates, under the redirected data home the screen lists them
    // from.
    fs::path root;
    // The web preview makes its page folders here. This lets the tests inspect and count them.
    fs::path previewTemp;
    std::vector<QString> colourPicks;
    std::vector<QString> imagePicks;

    // XDG_DATA_HOME points into the test's temporary folder. User templates written to root are
    // then the ones the screen lists.
    void SetUp() override {
        SuiteContainerTest::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome = old;
        ::setenv("XDG_DATA_HOME", (folder.path() / "data-home").c_str(), 1);
        root = folder.path() / "data-home" / "ledra" / "Templates";
        previewTemp = folder.path() / "preview-tmp";
        // Settings, suite settings and the database all live under the temporary folder. The
        // follower factory returns an empty pointer.
        model = std::make_unique<AppModel>(AppModelOptions{
            .settingsFile = QString::fromStdString((folder.path() / "ledra.ini").string()),
            .suiteSettingsFile = QString::fromStdString((folder.path() / "suite.ini").string()),
            .databaseFile = folder.path() / "data/ledra.sqlite",
            .suite = makeSarvoSuiteAccess(),
            .makeFollower = [](std::function<void()>) { return std::unique_ptr<GraphFollower>(); },
        });
    }

    // Background work is waited for before the model is destroyed. The environment variable is
    // restored before the base class tears down the rest.
    void TearDown() override {
        model->waitForBackgroundWork();
        model.reset();
        if (oldDataHome)
            ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        SuiteContainerTest::TearDown();
    }

    // The colour and image pickers call back at once with fixed answers and no dialog. A click on
    // a colour well always yields #2E8550, and a click on an image button always yields the logo
    // path used in the tests.
    TemplatesViewOptions screenOptions() {
        TemplatesViewOptions options;
        // As in the view model tests, a 30 ms debounce keeps the waits short.
        options.viewModel.debounceInterval = std::chrono::milliseconds(30);
        options.preview.temporaryDirectory = previewTemp;
        options.pickers.pickColor = [](QWidget*, const QColor&, std::function<void(const QColor&)> chosen) {
            chosen(QColor(0x2e, 0x85, 0x50));
        };
        options.pickers.pickImage = [](QWidget*, std::function<void(const QString&)> chosen) {
            chosen(QStringLiteral("/Volumes/Daten/Logo Firma.png"));
        };
        return options;
    }

    std::unique_ptr<TemplatesView> showScreen(TemplatesViewOptions options) {
        // The screen works on the fixture's model and that model's template settings, so a change
        // of default is read back from the model.
        auto view = std::make_unique<TemplatesView>(*model, model->templateSettings(), std::move(options));
        view->resize(1280, 800);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Panes made while the window shows are laid out by the next event loop pass.
        QTest::qWait(20);
        return view;
    }

    // Returns the picker's items in order. The default template carries a trailing "  ●" mark.
    static QStringList pickerTexts(const TemplatesView& view) {
        QStringList texts;
        for (int i = 0; i < view.picker()->count(); ++i)
            texts << view.picker()->itemText(i);
        return texts;
    }

    // Selects a template by the id stored as item data. A missing id fails the calling test.
    static void choose(TemplatesView& view, const QString& id) {
        const int index = view.picker()->findData(id);
        ASSERT_GE(index, 0);
        view.picker()->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices. The
        // signal is emitted by hand, as a user pick would.
        emit view.picker()->activated(index);
        // Gives the screen an event loop pass to build the pane for the new template.
        QTest::qWait(20);
    }
};

TEST_F(TemplatesScreenTest, BuiltInTemplateIsTheDefaultReadOnlyAndCanBeDuplicated) {
    auto view = showScreen(screenOptions());
    ASSERT_NE(view->editorPane(), nullptr);
    // With no user templates and no stored default, the built-in template is the only entry and
    // carries the default mark.
    EXPECT_EQ(pickerTexts(*view), QStringList{QStringLiteral("Ledra Standard  ●")});
    // The default button says "Standard" and is disabled because this template is already the
    // default. Delete is disabled for the read-only template, while Duplicate stays possible.
    EXPECT_EQ(view->defaultButton()->text(), QStringLiteral("Standard"));
    EXPECT_FALSE(view->defaultButton()->isEnabled());
    EXPECT_FALSE(view->deleteButton()->isEnabled());
    EXPECT_TRUE(view->duplicateButton()->isEnabled());

    TemplateEditorView& pane = *view->editorPane();
    EXPECT_TRUE(pane.readOnlyBanner()->isVisible());
    EXPECT_FALSE(pane.codeEditor()->isEditable());
    EXPECT_FALSE(pane.nameField()->isEnabled());
    EXPECT_EQ(pane.nameHint()->text(), QStringLiteral("Schreibgeschützt — duplizieren zum Umbenennen"));
    // The built-in manifest yields three variable rows, and every row is disabled while the
    // template is read-only.
    ASSERT_EQ(pane.variableRows().size(), 3u);
    for (VariableRow* row : pane.variableRows())
        EXPECT_FALSE(row->isEnabled());
    // The tabs still switch files.
    QTest::mouseClick(pane.cssTab(), Qt::LeftButton);
    // The tab switches the view model's active file, the editor's text and its highlighting
    // language together.
    EXPECT_EQ(view->viewModel().activeFile(), ActiveFile::css);
    EXPECT_EQ(pane.codeEditor()->text(), view->viewModel().cssBuffer());
    EXPECT_EQ(pane.codeEditor()->language(), CodeLanguage::css);

    // The banner's own duplicate button does the same as the toolbar's.
    QTest::mouseClick(pane.bannerDuplicateButton(), Qt::LeftButton);
    // The copy appears as a second entry and becomes the selection, and the pane shows it as
    // editable.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewModel().entries().size() == 2; }));
    EXPECT_EQ(pickerTexts(*view),
              (QStringList{QStringLiteral("Ledra Standard  ●"), QStringLiteral("Ledra Standard (Kopie)")}));
    EXPECT_EQ(view->picker()->currentText(), QStringLiteral("Ledra Standard (Kopie)"));
    ASSERT_NE(view->editorPane(), nullptr);
    EXPECT_FALSE(view->editorPane()->readOnlyBanner()->isVisible());
    EXPECT_TRUE(view->editorPane()->codeEditor()->isEditable());
    EXPECT_EQ(view->editorPane()->nameHint()->text(), QStringLiteral("↩ zum Übernehmen"));
    EXPECT_EQ(view->defaultButton()->text(), QStringLiteral("Als Standard"));
    EXPECT_TRUE(view->defaultButton()->isEnabled());
    EXPECT_TRUE(view->deleteButton()->isEnabled());

    // "Als Standard" moves the mark and is stored at once.
    QTest::mouseClick(view->defaultButton(), Qt::LeftButton);
    // The stored default becomes the selected copy's id at once. The mark moves in the picker and
    // the button returns to its disabled "Standard" state.
    EXPECT_EQ(model->templateSettings().defaultTemplateID(),
              std::optional(QString::fromStdString(view->viewModel().selectedID().value_or(""))));
    EXPECT_EQ(pickerTexts(*view),
              (QStringList{QStringLiteral("Ledra Standard"), QStringLiteral("Ledra Standard (Kopie)  ●")}));
    EXPECT_EQ(view->defaultButton()->text(), QStringLiteral("Standard"));
    EXPECT_FALSE(view->defaultButton()->isEnabled());
}

TEST_F(TemplatesScreenTest, DuplicateTypeInItsStylesheetAndTheFileAndThePDFPreviewFollow) {
    auto view = showScreen(screenOptions());
    QTest::mouseClick(view->duplicateButton(), Qt::LeftButton);
    // The wait holds until a pane for a writable entry exists, which is the copy and not the
    // built-in template.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->editorPane() != nullptr && !view->editorPane()->entry().isReadOnly; }));
    QTest::qWait(20);
    TemplateEditorView* pane = view->editorPane();
    const fs::path stylesheet = *pane->entry().directory / "styles.css";
    // The spy is made before the toggle, so every PDF the pane shows is counted.
    QSignalSpy shown(pane->pdfPreview(), &PDFPreviewView::documentShown);
    QTest::mouseClick(view->printPreviewToggle(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, renderWait));
    // The count is taken after a settling pause. Only a PDF shown after the typing can then raise
    // it.
    QTest::qWait(200);
    const int shownBefore = static_cast<int>(shown.count());

    QTest::mouseClick(pane->cssTab(), Qt::LeftButton);
    CodeEditorView* editor = pane->codeEditor();
    EXPECT_TRUE(editor->isEditable());
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // Typing goes key by key into the focused editor at the end of the CSS.
    QTest::keyClicks(editor, QStringLiteral("h1 { color: #D9421F; }"));
    // Each key reaches the view model's CSS buffer at once; only the file write waits for the
    // debounce.
    EXPECT_EQ(view->viewModel().cssBuffer(), editor->text());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(stylesheet).ends_with("h1 { color: #D9421F; }"); }));
    // A new PDF is shown after the stylesheet edit, and the preview stack shows the PDF page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > shownBefore; }, renderWait));
    EXPECT_EQ(pane->previewStack()->currentWidget(), pane->pdfPreview());
    EXPECT_TRUE(view->viewModel().pdfData()->startsWith("%PDF"));
}

TEST_F(TemplatesScreenTest, TypingInTheEditorSavesAfterTheDebounceAndShowsParserErrors) {
    writeTemplate(root, "eigene", "Eigene");
    auto view = showScreen(screenOptions());
    // The written template is chosen, so the pane edits a writable user template.
    choose(*view, QStringLiteral("eigene"));
    TemplateEditorView* pane = view->editorPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->entry().id, "eigene");

    // A template syntax error: the German message with line and column.
    CodeEditorView* editor = pane->codeEditor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // The page is one line of 107 characters, so the "{{" typed at its end opens at column 108 and
    // stays unclosed.
    QTest::keyClicks(editor, QStringLiteral("{{#each"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->parserErrorTexts().isEmpty(); }, 5000));
    EXPECT_TRUE(pane->parserErrorList()->isVisible());
    // One error gives the list a height of 56 px.
    EXPECT_EQ(pane->parserErrorList()->height(), 56);
    EXPECT_EQ(pane->parserErrorTexts(),
              QStringList{QStringLiteral("Zeile 1, Spalte 108: Nicht abgeschlossenes {{-Tag — fehlende }}")});
    // What was typed is kept, error or not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(root / "eigene" / "template.html").ends_with("{{#each"); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->savedMark()->isVisible(); }));

    // Completing the tag as an each block over the invoice items closes it, and the error list
    // empties and hides.
    QTest::keyClicks(editor, QStringLiteral(" invoice.items}}{{/each}}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->parserErrorTexts().isEmpty(); }, 5000));
    EXPECT_FALSE(pane->parserErrorList()->isVisible());

    // Return in the name field renames; the picker shows the new name.
    QLineEdit* name = pane->nameField();
    // Select-all followed by typing replaces the whole name. The padding blanks are trimmed when
    // Return renames.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("  Meine Vorlage  "));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->picker()->currentText() == QStringLiteral("Meine Vorlage"); }));
    EXPECT_EQ(name->text(), QStringLiteral("Meine Vorlage"));
    // The rename keeps the same pane object; the screen does not rebuild it.
    EXPECT_EQ(view->editorPane(), pane);

    // A variable change saves with the value and renders again.
    VariableRow* accent = pane->variableRows().front();
    // The click calls the stubbed picker, which chooses #2E8550 synchronously. The field shows
    // that value in upper-case hex.
    QTest::mouseClick(accent->colorWell(), Qt::LeftButton);
    EXPECT_EQ(accent->colorText()->text(), QStringLiteral("#2E8550"));
    // The manifest is decoded on each poll until the new colour is stored as the only value.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto stored = decodeTemplateManifest(fileText(root / "eigene" / "manifest.json"));
        return stored.values == std::optional(std::map<std::string, std::string>{{"accent", "#2E8550"}});
    }));
    // The new value also reaches the rendered HTML, so the change triggers a render as well as a
    // save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewModel().renderedHTML().contains(QStringLiteral("#2E8550")); }));
}

// Switching tabs shows the other buffer and changes none: both files on disk stay byte
// for byte until the user types, and what is typed goes into the file whose tab shows.
TEST_F(TemplatesScreenTest, SwitchingTabsChangesNoFileAndTypingGoesIntoTheShownFile) {
    auto view = showScreen(screenOptions());
    // Duplicating the built-in template gives a writable copy whose two files hold the built-in
    // template's text.
    QTest::mouseClick(view->duplicateButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->editorPane() != nullptr && !view->editorPane()->entry().isReadOnly; }));
    TemplateEditorView* pane = view->editorPane();
    TemplatesViewModel& vm = view->viewModel();
    const fs::path page = *pane->entry().directory / "template.html";
    const fs::path stylesheet = *pane->entry().directory / "styles.css";
    const std::string html = fileText(page);
    const std::string css = fileText(stylesheet);
    // The two files must differ, or comparing the editor against one of them could not tell the
    // tabs apart.
    ASSERT_NE(html, css);
    // Long enough for a debounced render with its autosave to have run.
    const auto settle = [&] {
        QTest::qWait(300);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
    };
    const auto typeAtEnd = [&](const QString& text) {
        CodeEditorView* editor = pane->codeEditor();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, text);
    };

    // Two rounds of switching. The second round catches a write that the first switch back could
    // start.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(pane->cssTab(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(sameText(pane->codeEditor()->text().toStdString(), css));
        EXPECT_EQ(pane->codeEditor()->language(), CodeLanguage::css);
        // The editor's spans equal the pure CSS spans of the file's text, so the whole buffer was
        // coloured as CSS after the switch.
        EXPECT_TRUE(pane->codeEditor()->highlighter()->spans()
                    == syntaxSpans(QString::fromStdString(css), CodeLanguage::css));
        QTest::mouseClick(pane->htmlTab(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(sameText(pane->codeEditor()->text().toStdString(), html));
        // Both files on disk are compared after each round; a tab switch must not rewrite either
        // one.
        EXPECT_TRUE(sameText(fileText(page), html));
        EXPECT_TRUE(sameText(fileText(stylesheet), css));
    }
    EXPECT_TRUE(sameText(vm.htmlBuffer().toStdString(), html));
    EXPECT_TRUE(sameText(vm.cssBuffer().toStdString(), css));

    // Typed on the HTML tab, the comment goes into template.html only.
    typeAtEnd(QStringLiteral("<!-- a -->"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(page) == html + "<!-- a -->"; }));
    QTest::mouseClick(pane->cssTab(), Qt::LeftButton);
    settle();
    // Switching to the CSS tab after the HTML edit leaves the stylesheet as it was.
    EXPECT_TRUE(sameText(fileText(stylesheet), css));
    typeAtEnd(QStringLiteral("/* b */"));
    // Typed on the CSS tab, the comment goes into styles.css, and the earlier HTML edit stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileText(stylesheet) == css + "/* b */"; }));
    QTest::mouseClick(pane->htmlTab(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(sameText(fileText(page), html + "<!-- a -->"));
    EXPECT_TRUE(sameText(fileText(stylesheet), css + "/* b */"));
    EXPECT_TRUE(sameText(pane->codeEditor()->text().toStdString(), html + "<!-- a -->"));
}

// The sheet is scaled to the preview column's width, as the PDF preview does: at the
// narrowest window nothing of the page lies beyond the column's right edge.
TEST_F(TemplatesScreenTest, ThePageIsScaledToTheColumnWidth) {
    // Width 1200 gives full size, 421 gives half within 0.001, and 100 gives 0.25.
    EXPECT_DOUBLE_EQ(previewZoomFactor(1200), 1.0);
    EXPECT_NEAR(previewZoomFactor(421), 0.5, 0.001);
    EXPECT_DOUBLE_EQ(previewZoomFactor(100), 0.25);
    // A new screen is made for each width. The one before is destroyed when its pointer goes out
    // of scope at the end of each pass.
    for (const int width : {1100, 1600}) {
        auto view = showScreen(screenOptions());
        // The resize comes after show, so the pane lays out again at the new width before the page
        // loads.
        view->resize(width, 800);
        TemplateEditorView* pane = view->editorPane();
        ASSERT_NE(pane, nullptr);
        QSignalSpy loaded(pane->webPreview(), &WebPreviewView::loadFinished);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, renderWait));
        QTest::qWait(200);
        QWebEngineView* web = ledra::test::engineView(pane->webPreview());
        // The zoom must match the factor computed from the web view's actual width, not from the
        // window's width.
        EXPECT_DOUBLE_EQ(web->zoomFactor(), previewZoomFactor(web->width())) << width;
        // A scroll width no larger than the inner width means nothing of the page overflows to the
        // right.
        const QVariantList sizes =
            pageScript(*web->page(), QStringLiteral("[document.documentElement.scrollWidth, window.innerWidth]"))
                .toList();
        ASSERT_EQ(sizes.size(), 2);
        EXPECT_LE(sizes[0].toInt(), sizes[1].toInt()) << "the page is wider than the column at " << width << " px";
        ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-%1").arg(width));
    }
}

// While the template has a syntax error the preview shows no page: the one of the last
// render would pass for the broken template.
TEST_F(TemplatesScreenTest, ASyntaxErrorEmptiesThePreviewUntilItIsFixed) {
    writeTemplate(root, "eigene", "Eigene");
    auto view = showScreen(screenOptions());
    // The user template's page has a single heading. Its text therefore has no line break, unlike
    // the built-in template's page shown first.
    choose(*view, QStringLiteral("eigene"));
    TemplateEditorView* pane = view->editorPane();
    ASSERT_NE(pane, nullptr);
    QWebEnginePage& page = *ledra::test::engineView(pane->webPreview())->page();
    const auto pageText = [&] {
        return pageScript(page, QStringLiteral("document.body ? document.body.innerText : ''")).toString();
    };
    // The template's page is one heading, the built-in template's page before it many lines.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // An empty text means no page yet, and a text with line breaks is still the built-in
            // template's page.
            const QString text = pageText().trimmed();
            return !text.isEmpty() && !text.contains(QLatin1Char('\n'));
        },
        renderWait));
    // Holds the good page's text, which must come back once the error is fixed.
    const QString shown = pageText();

    CodeEditorView* editor = pane->codeEditor();
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // An unclosed "{{#each" at the end of the page makes the template fail to parse.
    QTest::keyClicks(editor, QStringLiteral("{{#each"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->parserErrorTexts().isEmpty(); }, 5000));
    // The page of the last render goes; no page of this template comes in its place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.url().isLocalFile() && pageText().isEmpty(); }, 20000))
        << page.url().toString().toStdString() << ": " << pageText().toStdString();
    // The preview reports showing nothing, and its web view is hidden, not just blank.
    EXPECT_TRUE(pane->webPreview()->showsNothing());
    EXPECT_FALSE(ledra::test::engineView(pane->webPreview())->isVisible());
    ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-SyntaxError"));

    // One backspace plus six more removes the seven characters of "{{#each", which restores the
    // text that parsed before.
    QTest::keyClick(editor, Qt::Key_Backspace);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(editor, Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->parserErrorTexts().isEmpty(); }, 5000));
    // After the fix, the same page text returns, so the preview renders again rather than staying
    // empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pageText() == shown; }, renderWait));
    EXPECT_TRUE(ledra::test::engineView(pane->webPreview())->isVisible());
}

// A template the library refuses to load shows why in the editor, and nothing of the
// template shown before stays: no page in the preview, no buffers, no name; what needs a
// loaded template is disabled, and duplicating it makes no folder.
TEST_F(TemplatesScreenTest, ARefusedTemplateShowsWhyClearsThePreviewAndCannotBeCopied) {
    // Builds a manifest with the given number of text variables; 5001 is one more than the limit.
    const auto manifestWithVariables = [](int count) {
        nlohmann::json variables = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            variables.push_back({{"key", "v" + std::to_string(i)}, {"type", "text"}, {"label", "V"}});
        return nlohmann::json{{"name", "Viele"}, {"version", "1"}, {"engine", 1}, {"variables", variables}}.dump();
    };
    // The FIFO and the link case share this message: only regular files are read.
    const std::string notRegular = "I/O-Fehler: template.html in 'kaputt' ist keine reguläre Datei (Verweise, Pipes "
                                   "und Geräte werden nicht gelesen).";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string message;
    };
    // Each case spoils the "kaputt" template in its own way, and all of them must be refused at
    // load.
    const std::vector<Case> cases = {
        {"FIFO as template.html",
         [](const fs::path& t) {
             fs::remove(t / "template.html");
             // A FIFO takes the page's place; mkfifo must succeed, or the case tests nothing.
             ASSERT_EQ(::mkfifo((t / "template.html").c_str(), 0600), 0);
         },
         notRegular},
        {"link as template.html",
         [&](const fs::path& t) {
             writeText(folder.path() / "elsewhere.html", "<p>anderswo</p>");
             fs::remove(t / "template.html");
             // The link points at a readable regular file outside the template and is still
             // refused.
             fs::create_symlink(folder.path() / "elsewhere.html", t / "template.html");
         },
         notRegular},
        {"5001 variables",
         [&](const fs::path& t) { writeText(t / "manifest.json", manifestWithVariables(5001)); },
         "I/O-Fehler: manifest.json in 'kaputt' konnte nicht dekodiert werden: manifest.json nennt 5001 Variablen; "
         "erlaubt sind höchstens 5000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is removed and rewritten, so each case starts from the same two templates.
        fs::remove_all(root);
        writeTemplate(root, "a-gut", "Gut");
        writeTemplate(root, "kaputt", "Kaputt");
        c.spoil(root / "kaputt");
        // A new screen is made for each case, and the one before is destroyed at the end of each
        // pass.
        auto view = showScreen(screenOptions());
        TemplatesViewModel& vm = view->viewModel();
        choose(*view, QStringLiteral("a-gut"));
        TemplateEditorView* good = view->editorPane();
        ASSERT_NE(good, nullptr);
        // The good template's page must have loaded. Only then does the empty preview after the
        // switch show that it was cleared.
        QSignalSpy loaded(good->webPreview(), &WebPreviewView::loadFinished);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, renderWait));
        EXPECT_TRUE(view->defaultButton()->isEnabled());
        EXPECT_TRUE(good->refusalText().isEmpty());

        choose(*view, QStringLiteral("kaputt"));
        TemplateEditorView* pane = view->editorPane();
        ASSERT_NE(pane, nullptr);
        // The view model's load error holds the library's message unchanged.
        EXPECT_EQ(vm.loadError().toStdString(), c.message);
        EXPECT_TRUE(pane->refusalBanner()->isVisible());
        // The refusal banner puts a fixed first line above that same message.
        EXPECT_EQ(pane->refusalText().toStdString(), "Diese Vorlage lässt sich nicht öffnen.\n" + c.message);
        // Nothing of "Gut" stays on screen as if it were this template.
        EXPECT_TRUE(pane->webPreview()->showsNothing());
        EXPECT_FALSE(ledra::test::engineView(pane->webPreview())->isVisible());
        EXPECT_TRUE(pane->codeEditor()->text().isEmpty());
        EXPECT_TRUE(pane->nameField()->text().isEmpty());
        EXPECT_TRUE(pane->variableRows().empty());
        // What needs a loaded template is disabled and says why; deleting it stays possible.
        EXPECT_FALSE(pane->codeEditor()->isEnabled());
        EXPECT_FALSE(pane->htmlTab()->isEnabled());
        EXPECT_FALSE(pane->cssTab()->isEnabled());
        EXPECT_FALSE(pane->nameField()->isEnabled());
        EXPECT_FALSE(view->defaultButton()->isEnabled());
        EXPECT_FALSE(view->duplicateButton()->isEnabled());
        // The disabled duplicate button carries the refusal as its tooltip.
        EXPECT_EQ(view->duplicateButton()->toolTip().toStdString(), c.message);
        EXPECT_FALSE(view->printPreviewToggle()->isEnabled());
        // Delete stays enabled, so a template that cannot be opened can still be removed.
        EXPECT_TRUE(view->deleteButton()->isEnabled());
        ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-Refused"));

        // Duplicating it anyway is refused with the same message and makes no folder.
        const std::vector<std::string> before = folderNames(root);
        // The view model is called directly because the button is disabled. It refuses with the
        // same message and keeps the selection.
        vm.duplicateSelected();
        QTest::qWait(100);
        EXPECT_EQ(folderNames(root), before);
        EXPECT_EQ(vm.selectedID(), std::optional<std::string>("kaputt"));
        EXPECT_EQ(vm.loadError().toStdString(), c.message);

        // A template that loads clears the message.
        choose(*view, QStringLiteral("a-gut"));
        ASSERT_NE(view->editorPane(), nullptr);
        EXPECT_TRUE(vm.loadError().isEmpty());
        EXPECT_TRUE(view->editorPane()->refusalBanner()->isHidden());
        EXPECT_TRUE(view->defaultButton()->isEnabled());
        EXPECT_TRUE(view->duplicateButton()->isEnabled());
        EXPECT_TRUE(view->editorPane()->codeEditor()->isEnabled());
    }
}

// Each file shows its own language's colours in the code editor, whichever way it was
// reached: comments muted, at-rules green, property names amber, custom properties
// purple in "styles.css"; tags, attributes, values and template tags in "template.html".
// The colours are read from the editor's text layout, as they are drawn.
TEST_F(TemplatesScreenTest, EachFileShowsItsOwnColoursWhicheverWayItWasReached) {
    // A piece of text, which match of it to check (0 for the first), and the colour its first
    // character must be drawn in.
    struct Token {
        QString text;
        int occurrence;
        QColor colour;
    };
    const std::vector<Token> cssTokens = {
        {QStringLiteral("/* Ledra Standard"), 0, Color::brandMuted()},
        {QStringLiteral("/* Scripts that"), 0, Color::brandMuted()},
        {QStringLiteral("/* Emoji in colour"), 0, Color::brandMuted()},
        {QStringLiteral("@font-face"), 1, Color::brandGreen()},
        {QStringLiteral("font-family"), 2, Color::brandAmber()},
        {QStringLiteral("font-weight"), 0, Color::brandAmber()},
        {QStringLiteral("--accent-color"), 0, Color::brandPurple()},
        {QStringLiteral("\"Ledra Sans\""), 1, Color::brandRed()},
        {QStringLiteral("/* getippt */"), 0, Color::brandMuted()},
    };
    const std::vector<Token> htmlTokens = {
        {QStringLiteral("<!DOCTYPE html>"), 0, Color::brandMuted()},
        {QStringLiteral("<html"), 0, Color::brandGreen()},
        {QStringLiteral("lang"), 0, Color::brandAmber()},
        {QStringLiteral("\"de\""), 0, Color::brandRed()},
        {QStringLiteral("{{invoice.number}}"), 0, Color::brandPurple()},
        {QStringLiteral("<!-- getippt -->"), 0, Color::brandMuted()},
    };
    // The colour drawn for the first character of a token.
    const auto colourOf = [](CodeEditorView& editor, const Token& token) -> std::optional<QColor> {
        qsizetype at = -1;
        for (int i = 0; i <= token.occurrence; ++i) {
            at = editor.text().indexOf(token.text, at + 1);
            if (at < 0) return std::nullopt;
        }
        // The absolute position is mapped to its block, and the offset within that block is what
        // the layout's format ranges use.
        const QTextBlock block = editor.document()->findBlock(static_cast<int>(at));
        const int offset = static_cast<int>(at) - block.position();
        for (const auto& range : block.layout()->formats()) {
            if (offset >= range.start && offset < range.start + range.length)
                return range.format.foreground().color();
        }
        // Text that no format range covers counts as the secondary ink colour, so an expected
        // token colour then fails to match.
        return Color::brandInkSecondary();
    };

    auto view = showScreen(screenOptions());
    TemplatesViewModel& vm = view->viewModel();
    QTest::mouseClick(view->duplicateButton(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->editorPane() != nullptr && !view->editorPane()->entry().isReadOnly; }));
    // The copy's id is kept so each way can come back to it after visiting the built-in template.
    const QString copy = QString::fromStdString(view->editorPane()->entry().id);
    const QString builtIn = QStringLiteral("ledra-standard");
    const auto tab = [&](ActiveFile file) {
        TemplateEditorView* pane = view->editorPane();
        QTest::mouseClick(file == ActiveFile::css ? pane->cssTab() : pane->htmlTab(), Qt::LeftButton);
    };
    const auto other = [](ActiveFile file) { return file == ActiveFile::css ? ActiveFile::html : ActiveFile::css; };
    // Each line break is sent as a Return key press, so the editor receives it as a typed new
    // line.
    const auto typeAtEnd = [&](const QString& text) {
        CodeEditorView* editor = view->editorPane()->codeEditor();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, lines[i]);
        }
    };
    // Ctrl+Z until the editor shows `text` again.
    const auto undoTo = [&](const QString& text) {
        CodeEditorView* editor = view->editorPane()->codeEditor();
        for (int i = 0; i < 30 && editor->text() != text; ++i)
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(editor->text(), text);
    };

    // The four ways a file can reach the editor: a fresh pane, a tab switch, a template switch and
    // back, or an undo.
    enum class Way { firstOpen, tabSwitch, templateSwitch, undo };
    const std::vector<std::pair<Way, const char*>> ways = {
        {Way::firstOpen, "first open"},
        {Way::tabSwitch, "tab switch"},
        {Way::templateSwitch, "template switch"},
        {Way::undo, "undo"},
    };
    for (const auto& [way, wayName] : ways) {
        for (const ActiveFile file : {ActiveFile::css, ActiveFile::html}) {
            SCOPED_TRACE(std::string(wayName) + (file == ActiveFile::css ? ", styles.css" : ", template.html"));
            switch (way) {
            case Way::firstOpen:
                // The copy's pane is made anew while this file is the active one.
                choose(*view, builtIn);
                // The tab is chosen while the built-in template is shown. The copy's pane is then
                // created with this file already active.
                tab(file);
                choose(*view, copy);
                break;
            case Way::tabSwitch:
                // The other tab first, then this one, so the file arrives through a tab switch.
                choose(*view, copy);
                tab(other(file));
                tab(file);
                break;
            // The tab is set on the copy, then the built-in template is shown and the copy chosen
            // again.
            case Way::templateSwitch:
                choose(*view, copy);
                tab(file);
                choose(*view, builtIn);
                choose(*view, copy);
                break;
            // Text is typed and undone, so the file's text arrives through the undo stack.
            case Way::undo: {
                choose(*view, copy);
                tab(file);
                const QString shown = view->editorPane()->codeEditor()->text();
                typeAtEnd(QStringLiteral("\nx { y: 1; }"));
                undoTo(shown);
                break;
            }
            }
            // Every way must end on the copy with the wanted file active, or the colour checks
            // would be about the wrong text.
            ASSERT_EQ(vm.activeFile(), file);
            ASSERT_EQ(view->editorPane()->entry().id, copy.toStdString());
            const QString arrived = view->editorPane()->codeEditor()->text();
            // A typed comment is added, so colouring is also checked for text that was not in the
            // file when it arrived.
            typeAtEnd(file == ActiveFile::css ? QStringLiteral("\n/* getippt */") : QStringLiteral("\n<!-- getippt -->"));
            // Gives the highlighter an event loop pass to colour the typed text.
            QTest::qWait(20);
            CodeEditorView& editor = *view->editorPane()->codeEditor();
            EXPECT_EQ(editor.language(), file == ActiveFile::css ? CodeLanguage::css : CodeLanguage::html);
            for (const Token& token : file == ActiveFile::css ? cssTokens : htmlTokens) {
                EXPECT_EQ(colourOf(editor, token), std::optional(token.colour))
                    << token.text.toStdString() << " #" << token.occurrence;
            }
            // A screenshot is taken only once, for the styles shown after a tab switch.
            if (way == Way::tabSwitch && file == ActiveFile::css)
                ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-StylesAfterTabSwitch"));
            // The typed comment goes again, so every way starts from the copied files.
            undoTo(arrived);
            // Waits for the save the typing and undo started, so the next way begins with nothing
            // pending.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
        }
    }
}

TEST_F(TemplatesScreenTest, VariableRowsWriteTextImageAndColourValues) {
    writeTemplate(root, "eigene", "Eigene");
    auto view = showScreen(screenOptions());
    choose(*view, QStringLiteral("eigene"));
    TemplateEditorView* pane = view->editorPane();
    ASSERT_EQ(pane->variableRows().size(), 3u);
    VariableRow* accent = pane->variableRows()[0];
    VariableRow* closing = pane->variableRows()[1];
    VariableRow* logo = pane->variableRows()[2];
    // The stored colour default fills both the text and the well.
    EXPECT_EQ(accent->colorText()->text(), QStringLiteral("#123456"));
    EXPECT_EQ(accent->wellColor(), QColor(0x12, 0x34, 0x56));
    // The default appears both as the placeholder and, while nothing is stored, as the field's
    // text.
    EXPECT_EQ(closing->textField()->placeholderText(), QStringLiteral("Danke"));
    // Without a stored value the default is the value shown.
    EXPECT_EQ(closing->textField()->text(), QStringLiteral("Danke"));
    EXPECT_EQ(logo->imageButton()->text(), QStringLiteral("Bild auswählen…"));

    // Selecting all, then typing, replaces the shown default with "Gruß".
    closing->textField()->selectAll();
    QTest::keyClicks(closing->textField(), QStringLiteral("Gruß"));
    // The stubbed image picker answers at once; the button shows just the file name of the chosen
    // path.
    QTest::mouseClick(logo->imageButton(), Qt::LeftButton);
    EXPECT_EQ(logo->imageButton()->text(), QStringLiteral("Logo Firma.png"));
    // The colour is picked last; one wait for the saving flag then covers all three changes.
    QTest::mouseClick(accent->colorWell(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->viewModel().isSaving(); }));
    const auto stored = decodeTemplateManifest(fileText(root / "eigene" / "manifest.json"));
    // All three values are stored: the picked colour, the typed text and the full image path.
    EXPECT_EQ(stored.values,
              std::optional(std::map<std::string, std::string>{
                  {"accent", "#2E8550"}, {"closing", "Gruß"}, {"logo", "/Volumes/Daten/Logo Firma.png"}}));

    // Emptied, the value is empty: the default shows only as the placeholder.
    closing->textField()->selectAll();
    // Emptying the field stores an empty value; the default then shows only as the grey
    // placeholder.
    QTest::keyClick(closing->textField(), Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->viewModel().isSaving(); }));
    EXPECT_EQ(view->viewModel().value("closing"), "");
    EXPECT_EQ(closing->textField()->text(), QString());
    EXPECT_EQ(decodeTemplateManifest(fileText(root / "eigene" / "manifest.json")).values->at("closing"), "");
}

TEST_F(TemplatesScreenTest, DeletingClearsTheDefaultOnlyAfterTheTemplateIsGone) {
    writeTemplate(root, "eins", "Eins");
    writeTemplate(root, "zwei", "Zwei");
    // The default is set before the screen opens, so the picker marks "Eins" from the start.
    model->templateSettings().setDefaultTemplateID(QStringLiteral("eins"));
    auto view = showScreen(screenOptions());
    EXPECT_EQ(pickerTexts(*view),
              (QStringList{QStringLiteral("Ledra Standard"), QStringLiteral("Eins  ●"), QStringLiteral("Zwei")}));

    // A delete that fails (the folder went behind the screen's back) keeps the default.
    choose(*view, QStringLiteral("eins"));
    // The folder is removed behind the screen's back, so the delete that follows fails.
    fs::remove_all(root / "eins");
    // confirmDelete opens the confirmation; its informative text quotes the template's name.
    view->confirmDelete();
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    EXPECT_EQ(view->deleteConfirmation()->informativeText(), QStringLiteral("„Eins“ wird dauerhaft entfernt."));
    // The confirm button is found by its object name and clicked as a user would.
    view->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
    QTest::qWait(100);
    // A failed delete keeps both the stored default and the selection.
    EXPECT_EQ(model->templateSettings().defaultTemplateID(), std::optional<QString>(QStringLiteral("eins")));
    EXPECT_EQ(view->viewModel().selectedID(), std::optional<std::string>("eins"));

    // Deleting another template leaves the default as it was.
    choose(*view, QStringLiteral("zwei"));
    // The toolbar's delete button opens the same confirmation.
    QTest::mouseClick(view->deleteButton(), Qt::LeftButton);
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    view->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(root / "zwei"); }));
    // After a delete, the selection falls back to the built-in template, and the default "eins"
    // stays untouched.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->viewModel().selectedID() == std::optional<std::string>("ledra-standard"); }));
    EXPECT_EQ(model->templateSettings().defaultTemplateID(), std::optional<QString>(QStringLiteral("eins")));

    // Deleting the default template clears it: the built-in template is the default again.
    writeTemplate(root, "eins", "Eins");
    // The re-written "eins" is picked up by an explicit reload before it is chosen.
    view->viewModel().reload();
    choose(*view, QStringLiteral("eins"));
    view->confirmDelete();
    view->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDelete"))->click();
    // Only once the template's folder is gone is the stored default cleared. The built-in template
    // then carries the mark again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->templateSettings().defaultTemplateID().has_value(); }));
    EXPECT_FALSE(fs::exists(root / "eins"));
    EXPECT_EQ(pickerTexts(*view), QStringList{QStringLiteral("Ledra Standard  ●")});
    // Cancelling deletes nothing.
    writeTemplate(root, "drei", "Drei");
    view->viewModel().reload();
    choose(*view, QStringLiteral("drei"));
    view->confirmDelete();
    // Rejecting the confirmation must leave the folder in place.
    view->deleteConfirmation()->reject();
    QTest::qWait(50);
    EXPECT_TRUE(fs::exists(root / "drei"));
}

TEST_F(TemplatesScreenTest, PrintPreviewRendersThePDFAndIsBlockedWhileAnEditableTemplateSaves) {
    writeTemplate(root, "eigene", "Eigene");
    auto view = showScreen(screenOptions());
    TemplatesViewModel& vm = view->viewModel();
    // The toggle turns the print preview on, and the PDF shows once its render finishes.
    QTest::mouseClick(view->printPreviewToggle(), Qt::LeftButton);
    EXPECT_TRUE(vm.showPrintPreview());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorPane()->pdfPreview()->document() != nullptr; }, renderWait));
    EXPECT_EQ(view->editorPane()->previewStack()->currentWidget(), view->editorPane()->pdfPreview());
    EXPECT_GE(view->editorPane()->pdfPreview()->document()->pageCount(), 1);

    // Switching it off keeps the PDF.
    QTest::mouseClick(view->printPreviewToggle(), Qt::LeftButton);
    // Turning it off switches the stack back to the web preview but keeps the last PDF in the view
    // model.
    EXPECT_FALSE(vm.showPrintPreview());
    EXPECT_TRUE(vm.pdfData().has_value());
    EXPECT_EQ(view->editorPane()->previewStack()->currentWidget(), view->editorPane()->webPreview());

    choose(*view, QStringLiteral("eigene"));
    // A variable change starts saving at once. While it runs, the saving indicator shows and the
    // toggle is disabled.
    vm.setVariableValue("accent", "#000000");
    EXPECT_TRUE(view->savingIndicator()->isVisible());
    EXPECT_FALSE(view->printPreviewToggle()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.isSaving(); }));
    // When the save ends, the toggle is enabled again, and the saved mark replaces the indicator.
    EXPECT_TRUE(view->printPreviewToggle()->isEnabled());
    EXPECT_TRUE(view->savedMark()->isVisible());
    EXPECT_FALSE(view->savingIndicator()->isVisible());
}

TEST_F(TemplatesScreenTest, NoTemplatesListedShowsThePlaceholder) {
    // The user templates folder is a file: the list fails.
    writeText(root, "kein Ordner");
    // The root is a regular file, so listing templates fails and no template, not even the
    // built-in one, is offered.
    auto view = showScreen(screenOptions());
    QTest::qWait(50);
    EXPECT_EQ(view->editorPane(), nullptr);
    ASSERT_NE(view->placeholder(), nullptr);
    EXPECT_TRUE(view->placeholder()->isVisible());
    EXPECT_FALSE(view->duplicateButton()->isEnabled());
    EXPECT_FALSE(view->printPreviewToggle()->isEnabled());
    // The picker is left empty and the placeholder shows in place of an editor pane.
    EXPECT_EQ(view->picker()->count(), 0);
    ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-Placeholder"));

    // Once the list works, the next reload chooses the first template.
    fs::remove(root);
    // With the file gone, a reload lists again and selects the first entry, the built-in template.
    view->viewModel().reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorPane() != nullptr; }));
    EXPECT_EQ(view->viewModel().selectedID(), std::optional<std::string>("ledra-standard"));
}

// ---- the web preview's folders

TEST_F(TemplatesScreenTest, WebPreviewFoldersArePrivateRemovedAndThePageReachesNothingOutside) {
    // A 1.5 s removal delay keeps the folders long enough to be checked, yet short enough to watch
    // them go.
    WebPreviewOptions options{.temporaryDirectory = previewTemp, .removalDelay = std::chrono::milliseconds(1500)};
    // A picture beside the folders and one reached through "..": neither may load.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    fs::create_directories(previewTemp);
    // The picture lies beside the page folders, where a page could reach it by an absolute path or
    // by "..".
    picture.save(QString::fromStdString((previewTemp / "outside.png").string()));
    auto preview = std::make_unique<WebPreviewView>(options);
    preview->resize(500, 400);
    preview->show();

    QSignalSpy loaded(preview.get(), &WebPreviewView::loadFinished);
    // An absolute file URL to the picture outside any page folder.
    const QString outside =
        QUrl::fromLocalFile(QString::fromStdString((previewTemp / "outside.png").string())).toString();
    // Three images: the absolute file URL, a path up through "..", and a remote address. None may
    // load.
    const QString page = QStringLiteral("<html><body><img id=a src=\"%1\"><img id=b src=\"../outside.png\">"
                                        "<img id=c src=\"https://example.org/x.png\"><p>Hallo</p></body></html>")
                             .arg(outside);
    // The page folder is made synchronously, so it can be listed right after the call.
    preview->setHtmlContent(page);
    ASSERT_EQ(preview->folders().size(), 1u);
    const fs::path first = preview->folders().front();
    EXPECT_EQ(first.parent_path(), previewTemp);
    const std::string name = first.filename().string();
    EXPECT_TRUE(name.starts_with("ledra-preview-"));
    // The folder name is the fixed prefix followed by 36 characters, already in upper case.
    EXPECT_EQ(name.size(), std::string("ledra-preview-").size() + 36);
    EXPECT_EQ(name.substr(14), QString::fromStdString(name.substr(14)).toUpper().toStdString());
    // The folder allows access to its owner only (0700), and its index.html is 0600.
    struct stat info {};
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((first / "index.html").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An empty text keeps the page; the same text again makes a second folder.
    preview->setHtmlContent(QString());
    // An empty text keeps the current page and makes no folder.
    EXPECT_EQ(preview->folders().size(), 1u);
    preview->setHtmlContent(page);
    // The same text again is not deduplicated; each call makes its own folder.
    ASSERT_EQ(preview->folders().size(), 2u);
    const fs::path second = preview->folders().back();
    EXPECT_NE(second, first);

    // Waits for any successful load, since the first page can be replaced before it finishes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& arguments : loaded)
                if (arguments.at(0).toBool()) return true;
            return false;
        },
        renderWait));
    // For each image, the script reports whether loading finished and the decoded width. "true:0"
    // means it finished without image data.
    QVariant widths;
    bool answered = false;
    ledra::test::engineView(preview.get())->page()->runJavaScript(
        QStringLiteral("[...document.images].map(i => i.complete + ':' + i.naturalWidth).join(',')"),
        [&](const QVariant& result) {
            widths = result;
            answered = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    EXPECT_EQ(widths.toString(), QStringLiteral("true:0,true:0,true:0"));

    // Each folder goes after its own delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fs::exists(first); }, 5000));
    // The first folder goes after its own delay, and the list empties once the second has gone
    // too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->folders().empty(); }, 5000));
    EXPECT_FALSE(fs::exists(second));

    // A folder still waiting goes with the view.
    preview->setHtmlContent(QStringLiteral("<p>Dritte</p>"));
    // The third folder is still waiting for its delay when the view is destroyed.
    const fs::path third = preview->folders().front();
    ASSERT_TRUE(fs::exists(third));
    // Destroying the view removes the waiting folder at once, without its delay.
    preview.reset();
    EXPECT_FALSE(fs::exists(third));

    // A folder that cannot be made: the page still shows, loaded from the text.
    WebPreviewView fallback(WebPreviewOptions{.temporaryDirectory = previewTemp / "outside.png" / "x"});
    // The temporary path runs through a regular file, so no page folder can be made there.
    QSignalSpy fallbackLoaded(&fallback, &WebPreviewView::loadFinished);
    fallback.setHtmlContent(QStringLiteral("<p>Direkt</p>"));
    EXPECT_TRUE(fallback.folders().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fallbackLoaded.count() > 0; }, renderWait));
    // Without a folder the page is still shown, loaded directly from the text, and the load
    // succeeds.
    EXPECT_TRUE(fallbackLoaded.takeFirst().at(0).toBool());
}

// A template's fonts reach each page once per view, as hard links to one read-only copy,
// and nothing its "Fonts" links to outside the template reaches a page.
TEST_F(TemplatesScreenTest, WebPreviewPagesShareOneCopyOfTheTemplatesOwnFonts) {
    // A second temporary folder outside the template, which the template's "Fonts" folder links
    // into.
    TemporaryDirectory outside;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(QString::fromStdString((outside.path() / "picture.png").string()));
    const fs::path templateFolder = root / "eigene";
    writeTemplate(root, "eigene", "Eigene");
    fs::create_directories(templateFolder / "Fonts");
    // A real font file from the bundled fonts goes into the template's own "Fonts" folder.
    fs::copy_file(*BundledTemplate::fontsDirectory() / "DejaVuSans.ttf", templateFolder / "Fonts" / "Eigene.ttf");
    // A file link and a folder link inside "Fonts" point outside the template; neither may reach a
    // page.
    fs::create_symlink(outside.path() / "picture.png", templateFolder / "Fonts" / "leak.png");
    fs::create_directory_symlink(outside.path(), templateFolder / "Fonts" / "tree");

    // A one-minute removal delay keeps all twelve page folders for the link counts below.
    auto preview = std::make_unique<WebPreviewView>(
        WebPreviewOptions{.temporaryDirectory = previewTemp, .removalDelay = std::chrono::milliseconds(60000)});
    preview->resize(500, 400);
    preview->show();
    // The template folder is set as the pages' resources, so "Fonts" is taken from it.
    preview->setResourcesDirectory(templateFolder);
    QSignalSpy loaded(preview.get(), &WebPreviewView::loadFinished);
    // Each page tries both linked pictures and loads the font by its relative URL. The script
    // records "geladen" or "fehlt" in window.font.
    const QString page = QStringLiteral(
        "<html><body><img src=\"Fonts/leak.png\"><img src=\"Fonts/tree/picture.png\"><p>Seite %1</p><script>"
        "new FontFace('Eigene', 'url(Fonts/Eigene.ttf)').load().then(() => { window.font = 'geladen'; },"
        " () => { window.font = 'fehlt'; });</script></body></html>");
    // Twelve pages give twelve folders.
    for (int load = 1; load <= 12; ++load)
        preview->setHtmlContent(page.arg(load));
    ASSERT_EQ(preview->folders().size(), 12u);
    ASSERT_TRUE(preview->sharedFontsFolder().has_value());
    const fs::path shared = *preview->sharedFontsFolder() / "Fonts";
    // The shared copy holds only the regular font file; neither link is copied.
    EXPECT_EQ(folderNames(shared), std::vector<std::string>{"Eigene.ttf"});
    struct stat sharedFont {};
    ASSERT_EQ(::stat((shared / "Eigene.ttf").c_str(), &sharedFont), 0);
    // The shared font is read-only for its owner (0400).
    EXPECT_EQ(sharedFont.st_mode & 0777, 0400u);
    // 13 links are the shared copy plus one hard link in each of the twelve page folders.
    EXPECT_EQ(sharedFont.st_nlink, 13u) << "one copy, linked into each of the twelve pages";
    for (const fs::path& pageFolder : preview->folders()) {
        EXPECT_EQ(folderNames(pageFolder / "Fonts"), std::vector<std::string>{"Eigene.ttf"}) << pageFolder;
        struct stat font {};
        ASSERT_EQ(::stat((pageFolder / "Fonts" / "Eigene.ttf").c_str(), &font), 0);
        // Each page's font has the shared copy's inode, so it is a hard link and not a second
        // copy.
        EXPECT_EQ(font.st_ino, sharedFont.st_ino) << pageFolder;
    }

    // Waits until the last load has succeeded, so the scripts below run in the twelfth page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0 && loaded.last().at(0).toBool(); }, renderWait));
    QVariant answer;
    // Runs a script in the current page and waits up to ten seconds for its answer, returned as
    // text.
    const auto ask = [&](const QString& script) {
        bool answered = false;
        ledra::test::engineView(preview.get())->page()->runJavaScript(script, [&](const QVariant& result) {
            answer = result;
            answered = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
        return answer.toString();
    };
    // The font loads asynchronously, so the wait polls until the script has set window.font either
    // way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ask(QStringLiteral("window.font || ''")).isEmpty(); }, renderWait));
    EXPECT_EQ(ask(QStringLiteral("window.font")), QStringLiteral("geladen"));
    // Both images reached through the links finish without image data.
    EXPECT_EQ(ask(QStringLiteral("[...document.images].map(i => i.complete + ':' + i.naturalWidth).join(',')")),
              QStringLiteral("true:0,true:0"));

    // Another template folder gets its own copy; the shared fonts go with the view.
    preview->setResourcesDirectory(std::nullopt);
    // Without a resources directory, the new page gets a fresh shared folder holding
    // DejaVuSans.ttf.
    preview->setHtmlContent(page.arg(13));
    ASSERT_TRUE(preview->sharedFontsFolder().has_value());
    EXPECT_NE(*preview->sharedFontsFolder() / "Fonts", shared);
    // Switching resources removes the previous shared fonts at once, without waiting for the long
    // removal delay.
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(fs::exists(*preview->sharedFontsFolder() / "Fonts" / "DejaVuSans.ttf"));
    preview.reset();
    // Destroying the view leaves the preview's temporary folder empty: every page folder and the
    // shared fonts are removed.
    EXPECT_TRUE(folderNames(previewTemp).empty());
}

// ---- screenshots

TEST_F(TemplatesScreenTest, ScreenshotsOfTheEditorWithBothPreviews) {
    writeTemplate(root, "kunde-nord", "Kunde Nord");
    auto view = showScreen(screenOptions());
    view->resize(1360, 860);
    TemplatesViewModel& vm = view->viewModel();
    // Duplicating the selected template gives three entries, and the writable copy becomes the
    // selection.
    vm.duplicateSelected();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return vm.entries().size() == 3 && vm.selectedEntry() && !vm.selectedEntry()->isReadOnly; }));
    // Sets the copy's "accent-color" variable before the screenshots, waiting for both the load
    // and the save.
    vm.setVariableValue("accent-color", "#2E8550");
    QSignalSpy loaded(view->editorPane()->webPreview(), &WebPreviewView::loadFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0 && !vm.isSaving(); }, renderWait));
    // Extra settling time before each screenshot, so the page and the PDF are fully drawn.
    QTest::qWait(800);
    ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-Web"));

    QTest::mouseClick(view->printPreviewToggle(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->editorPane()->pdfPreview()->document() != nullptr; }, renderWait));
    QTest::qWait(500);
    ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-PDF"));

    // The built-in template, read-only, with a syntax error in the CSS tab.
    choose(*view, QStringLiteral("ledra-standard"));
    // The print preview is still on from before, so this click turns it off and the web preview
    // shows the built-in template.
    QTest::mouseClick(view->printPreviewToggle(), Qt::LeftButton);
    QSignalSpy builtInLoaded(view->editorPane()->webPreview(), &WebPreviewView::loadFinished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return builtInLoaded.count() > 0; }, renderWait));
    // The built-in template's buffer is changed through the view model, not the read-only editor.
    // An unclosed "{{#if" then puts a parser error on screen for the screenshot.
    vm.setHtmlBuffer(vm.htmlBuffer() + QStringLiteral("\n{{#if invoice.number}}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.parserErrors().empty(); }, 5000));
    QTest::qWait(300);
    ledra::test::saveScreenshot(*view, QStringLiteral("TemplatesView-ReadOnly"));
}

} // namespace
