// The template editor's pure parts: the colouring spans of HTML and CSS, the live
// preview's page, the variable value helpers; and the code editor widget.
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Brand.h"
#include "Platform/Json.h"
#include "Rendering/TemplateManifest.h"
#include "TemplateEditor/CodeEditorView.h"
#include "TemplateEditor/SyntaxHighlighter.h"
#include "TemplateEditor/TemplateEditorView.h"
#include "TemplateEditor/TemplatesViewModel.h"

#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ledra;
using namespace ledra::app;

namespace {

// The text of each coloured run with its colour, for readable tables.
struct ColouredRun {
    std::string text;
    SyntaxColor color;
    friend bool operator==(const ColouredRun&, const ColouredRun&) = default;
};

std::ostream& operator<<(std::ostream& out, const ColouredRun& run) {
    static const char* names[] = {"base", "green", "amber", "red", "purple", "muted"};
    return out << "{\"" << run.text << "\", " << names[static_cast<int>(run.color)] << "}";
}

std::vector<ColouredRun> runs(const QString& text, CodeLanguage language) {
    std::vector<ColouredRun> found;
    for (const SyntaxSpan& span : syntaxSpans(text, language))
        found.push_back({text.mid(span.start, span.length).toStdString(), span.color});
    return found;
}

using C = SyntaxColor;

TEST(SyntaxSpans, HTMLRulesInOrderTheLastOneWins) {
    struct Case {
        const char* text;
        std::vector<ColouredRun> expected;
    };
    const std::vector<Case> cases = {
        // Tag green, attribute name amber without "=", value red except the template tag.
        {R"(<a href="{{invoice.url}}">)",
         {{"<a", C::green},
          {"href", C::amber},
          {"\"", C::red},
          {"{{invoice.url}}", C::purple},
          {"\"", C::red},
          {">", C::green}}},
        {R"(<!doctype html>)", {{"<!doctype html>", C::muted}}},
        {R"(<!DOCTYPE html>)", {{"<!DOCTYPE html>", C::muted}}},
        // A comment across lines with tags inside is muted up to the first "-->".
        {"<!-- <b>\nx</b> --> <i>", {{"<!-- <b>\nx</b> -->", C::muted}, {"<i>", C::green}}},
        // In text, a lone ">" is green and a word before "=" amber.
        {"a > b x=1", {{">", C::green}, {"x", C::amber}}},
        {"</td>", {{"</td>", C::green}}},
        {"<br/>", {{"<br/>", C::green}}},
        {"{{#each items}}", {{"{{#each items}}", C::purple}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs(QString::fromUtf8(c.text), CodeLanguage::html), c.expected) << c.text;
    }
}

TEST(SyntaxSpans, CSSRulesInOrderTheLastOneWins) {
    struct Case {
        const char* text;
        std::vector<ColouredRun> expected;
    };
    const std::vector<Case> cases = {
        {"@media print {", {{"@media", C::green}}},
        {"color: #1F4E79;", {{"color", C::amber}, {"#1F4E79", C::red}}},
        // A pseudo-class reads like a property name.
        {"a:hover {", {{"a", C::amber}}},
        {"width: 50%;", {{"width", C::amber}, {"50", C::red}}},
        {"margin: 1.5em 0 12px;", {{"margin", C::amber}, {"1.5em", C::red}, {"0", C::red}, {"12px", C::red}}},
        // The custom property rule runs after the property-name rule.
        {"--accent-color: #fff;", {{"--accent-color", C::purple}, {"#fff", C::red}}},
        {"color: var(--text-color);", {{"color", C::amber}, {"--text-color", C::purple}}},
        {"content: \"a: 1\";", {{"content", C::amber}, {"\"a: 1\"", C::red}}},
        {"/* color: red;\n 12px */ b", {{"/* color: red;\n 12px */", C::muted}}},
        {"#abcdefabc", {}},
        // An apostrophe in a comment starts no string running on into the rules below.
        {"/* the page's */\n@page { margin: 1mm; }\n/* the row's */",
         {{"/* the page's */", C::muted},
          {"@page", C::green},
          {"margin", C::amber},
          {"1mm", C::red},
          {"/* the row's */", C::muted}}},
        // A comment opened inside a string is part of the string.
        {"content: \"/* x\"; b: 1", {{"content", C::amber}, {"\"/* x\"", C::red}, {"b", C::amber}, {"1", C::red}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs(QString::fromUtf8(c.text), CodeLanguage::css), c.expected) << c.text;
    }
}

TEST(SyntaxSpans, CountInUTF16UnitsAndUnicodeWordCharacters) {
    // "ü" is one unit, "😀" two; \w takes letters of any script.
    const QString text = QStringLiteral("<p 😀 größe=\"ä\">");
    EXPECT_EQ(runs(text, CodeLanguage::html),
              (std::vector<ColouredRun>{{"<p", C::green}, {"größe", C::amber}, {"\"ä\"", C::red}, {">", C::green}}));
    const auto spans = syntaxSpans(text, CodeLanguage::html);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[1].start, 6);
}

TEST(PreviewPage, StyleBlockReplacesTheExactLinkElseGoesBeforeHead) {
    const std::string block = std::string("<style>\nb{}\n</style>") + screenPageStyle;
    EXPECT_EQ(std::string(screenPageStyle).size(), 257u);
    struct Case {
        std::string html;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"(<head><link rel="stylesheet" href="styles.css"></head>)", "<head>" + block + "</head>"},
        {"<head><title>x</title></head><body></body>", "<head><title>x</title>" + block + "</head><body></body>"},
        // Only the exact link is replaced; any other spelling gets the block before </head>.
        {R"(<head><LINK rel="stylesheet" href="styles.css"></head>)",
         R"(<head><LINK rel="stylesheet" href="styles.css">)" + block + "</head>"},
        {R"(<head><link href="styles.css" rel="stylesheet"></head>)",
         R"(<head><link href="styles.css" rel="stylesheet">)" + block + "</head>"},
        {"<body>no head</body>", "<body>no head</body>"},
        {"<HEAD></HEAD>", "<HEAD></HEAD>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(previewPage(c.html, "b{}"), c.expected) << c.html;
    }
}

TEST(VariableValues, ColourFromTextAndBack) {
    struct Case {
        const char* text;
        std::optional<QRgb> rgb;
    };
    const std::vector<Case> cases = {
        {"#1A2B3C", 0x1A2B3C}, {"1a2b3c", 0x1A2B3C}, {"##1A2B3C##", 0x1A2B3C},
        {"+1A2B3", 0x01A2B3},  {"-00000", 0x000000}, {"-00001", {}},
        {"#1A2B3C4D", {}},     {"#FFF", {}},         {"", {}},
        {"#12 456", {}},       {"#GGGGGG", {}},      {"#1A2#3C", {}},
    };
    for (const Case& c : cases) {
        const auto color = colorFromText(QString::fromUtf8(c.text));
        ASSERT_EQ(color.has_value(), c.rgb.has_value()) << c.text;
        if (color) {
            EXPECT_EQ(color->rgb() & 0xFFFFFF, *c.rgb) << c.text;
        }
    }
    EXPECT_EQ(textFromColor(QColor(0x1a, 0x2b, 0x3c)), QStringLiteral("#1A2B3C"));
    EXPECT_EQ(textFromColor(QColor(0, 0, 0, 10)), QStringLiteral("#000000"));
    EXPECT_EQ(textFromColor(QColor::fromRgbF(0.5f, 1.0f, 0.0f)), QStringLiteral("#7FFF00"));
    for (int value = 0; value < 256; ++value) {
        ASSERT_EQ(colorFromText(*textFromColor(QColor(value, value, value))), QColor(value, value, value));
    }
    EXPECT_EQ(textFromColor(QColor()), std::nullopt);
}

TEST(VariableValues, ImageTextAndErrorListHeight) {
    EXPECT_EQ(imageButtonText(QString()), QStringLiteral("Bild auswählen…"));
    EXPECT_EQ(imageButtonText(QStringLiteral("/Volumes/Daten/Logo Firma.png")), QStringLiteral("Logo Firma.png"));
    EXPECT_EQ(parserErrorListHeight(1), 56);
    EXPECT_EQ(parserErrorListHeight(3), 128);
    EXPECT_EQ(parserErrorListHeight(4), 150);
    EXPECT_EQ(parserErrorListHeight(9), 150);
}

// ---- the code editor

QColor colourAt(const QTextBlock& block, int offset) {
    for (const auto& range : block.layout()->formats()) {
        if (offset >= range.start && offset < range.start + range.length) return range.format.foreground().color();
    }
    return {};
}

// The properties column shows a row per variable; a manifest may declare up to 5,000
// and one declaring more is refused with a German error that says why.
TEST(TemplateManifestLimit, FiveThousandVariablesDecodeOneMoreIsRefused) {
    const auto manifestWith = [](int count) {
        nlohmann::json variables = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            variables.push_back({{"key", "v" + std::to_string(i)}, {"type", "text"}, {"label", "V"}});
        return nlohmann::json{{"name", "Viele"}, {"version", "1"}, {"engine", 1}, {"variables", variables}}.dump();
    };
    EXPECT_EQ(decodeTemplateManifest(manifestWith(5000)).variables.size(), 5000u);
    try {
        decodeTemplateManifest(manifestWith(5001));
        ADD_FAILURE() << "a manifest with 5,001 variables was accepted";
    } catch (const JsonDecodeError& error) {
        EXPECT_STREQ(error.what(), "manifest.json nennt 5001 Variablen; erlaubt sind höchstens 5000.");
    }
}

// Selected code keeps its colours: the tags stay green on the pale green selection.
TEST(CodeEditor, SelectedCodeKeepsItsSyntaxColours) {
    CodeEditorView editor;
    editor.resize(320, 120);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setText(QStringLiteral("<table><tbody><tr><td>"));
    const auto greenPixels = [&] {
        const QImage image = editor.viewport()->grab().toImage();
        const QColor green = Color::brandGreen();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - green.red()) + std::abs(pixel.green() - green.green())
                        + std::abs(pixel.blue() - green.blue())
                    < 45)
                    ++count;
            }
        }
        return count;
    };
    const int unselected = greenPixels();
    ASSERT_GT(unselected, 20);
    editor.selectAll();
    for (const bool focused : {true, false}) {
        if (focused) {
            editor.activateWindow();
            editor.setFocus();
        } else {
            editor.clearFocus();
        }
        // At least half of the glyphs' green survives under the selection.
        EXPECT_GT(greenPixels(), unselected / 2) << (focused ? "focused" : "unfocused");
    }
    ledra::test::saveScreenshot(editor, QStringLiteral("CodeEditor-Selection"));
    // The selection itself shows: the background is tinted green.
    const QImage image = editor.viewport()->grab().toImage();
    QColor tint = Color::brandGreen();
    tint.setAlphaF(0.22f);
    const QColor background = Color::brandBackground();
    const auto blend = [&](int over, int under) { return qRound(0.22 * over + 0.78 * under); };
    bool tinted = false;
    for (int x = 0; x < image.width() && !tinted; ++x) {
        const QColor pixel = image.pixelColor(x, editor.fontMetrics().height() / 2);
        tinted = std::abs(pixel.green() - blend(tint.green(), background.green())) <= 3
                 && std::abs(pixel.red() - blend(tint.red(), background.red())) <= 3;
    }
    EXPECT_TRUE(tinted);
}

TEST(CodeEditor, FollowsThePaneAndReportsOnlyUserEdits) {
    CodeEditorView editor;
    editor.resize(320, 240);
    editor.show();
    std::vector<QString> edits;
    QObject::connect(&editor, &CodeEditorView::textEdited, [&](const QString& text) { edits.push_back(text); });

    editor.setText(QStringLiteral("<p>Hallo Welt</p>"));
    EXPECT_TRUE(edits.empty());
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(10);
    editor.setTextCursor(cursor);
    const int passes = editor.highlighter()->passes();
    // The same text: nothing changes, the caret stays.
    editor.setText(QStringLiteral("<p>Hallo Welt</p>"));
    EXPECT_EQ(editor.textCursor().position(), 10);
    EXPECT_EQ(editor.highlighter()->passes(), passes);
    // A shorter text: the caret goes to its end, nothing selected.
    editor.setText(QStringLiteral("<p>"));
    EXPECT_EQ(editor.textCursor().position(), 3);
    EXPECT_FALSE(editor.textCursor().hasSelection());

    // Typing reports each change once, and each change is coloured in one pass.
    const int before = editor.highlighter()->passes();
    QTest::keyClicks(editor.viewport(), QStringLiteral("ab"));
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits.back(), QStringLiteral("<p>ab"));
    EXPECT_EQ(editor.highlighter()->passes(), before + 2);

    editor.setEditable(false);
    QTest::keyClicks(editor.viewport(), QStringLiteral("x"));
    EXPECT_EQ(edits.size(), 2u);
}

TEST(CodeEditor, AnEditRecoloursLinesFarBelowIt) {
    CodeEditorView editor;
    editor.resize(320, 400);
    editor.show();
    editor.setText(QStringLiteral("<b>\n<i>\n<u>\n"));
    QCoreApplication::processEvents();
    const QTextBlock last = editor.document()->findBlockByNumber(2);
    EXPECT_EQ(colourAt(last, 0), Color::brandGreen());

    // Opening a comment on the first line mutes the lines below once it is closed there.
    QTextCursor cursor(editor.document());
    cursor.setPosition(editor.document()->findBlockByNumber(2).position() + 3);
    editor.setTextCursor(cursor);
    QTest::keyClicks(editor.viewport(), QStringLiteral("-->"));
    cursor.setPosition(0);
    editor.setTextCursor(cursor);
    QTest::keyClicks(editor.viewport(), QStringLiteral("<!--"));
    QCoreApplication::processEvents();
    EXPECT_EQ(colourAt(editor.document()->findBlockByNumber(1), 0), Color::brandMuted());
    EXPECT_EQ(colourAt(editor.document()->findBlockByNumber(2), 1), Color::brandMuted());

    // Closing it early gives the later lines their tag colours back.
    cursor.setPosition(4);
    editor.setTextCursor(cursor);
    QTest::keyClicks(editor.viewport(), QStringLiteral("-->"));
    QCoreApplication::processEvents();
    EXPECT_EQ(colourAt(editor.document()->findBlockByNumber(1), 0), Color::brandGreen());

    // The CSS rules apply after a language switch.
    editor.setText(QStringLiteral("a { color: #fff; }"));
    editor.setLanguage(CodeLanguage::css);
    QCoreApplication::processEvents();
    EXPECT_EQ(colourAt(editor.document()->firstBlock(), 4), Color::brandAmber());
}

} // namespace
