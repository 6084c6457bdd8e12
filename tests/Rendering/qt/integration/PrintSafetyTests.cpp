// What the printed page must never lose or leak: amounts pushed off the paper by
// long words, a totals block alone on a page, scripts DejaVu lacks, files reached
// through links in a template's fonts, and render folders of killed renders.
#include "RenderSupport.h"

#include "Core/InvoiceDocument.h"
#include "Rendering/BundledTemplate.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "Rendering/PDFRenderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ledra {
namespace {

namespace fs = std::filesystem;
using testing::awaitTask;
using testing::PdfFile;
using testing::ScopedTemporaryRoot;

const std::string renderTool = std::string(LEDRA_BINARY_DIR) + "/tools/render-invoice/ledra-render-invoice";

QByteArray renderStandard(const InvoiceDocument& document) {
    PDFRenderer renderer(PageConfig::a4);
    return awaitTask(renderer.render(document, BundledTemplate::loadStandard({}), PageConfig::a4));
}

// The text of each page, split at form feeds.
std::vector<std::string> pageTexts(const PdfFile& file) {
    const std::string text = file.text();
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t feed = text.find('\f'); feed != std::string::npos; feed = text.find('\f', start)) {
        pages.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    return pages;
}

// Writes the first page as a PNG into the build's screenshot folder to look at.
void keepPicture(const PdfFile& file, const std::string& name) {
    const fs::path folder = fs::path(LEDRA_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    testing::runShell("pdftoppm -r 60 -png -f 1 -l 1 -singlefile " + file.quotedPath() + " "
                      + testing::shellQuoted((folder / name).string()));
}

// An unbroken URL in a description and a seller whose name, e-mail address and
// bank name run to about 70 characters: every amount, the number and the dates
// stay on the paper, in the text layer as in the picture.
TEST(PrintSafety, LongWordsWrapAndEveryAmountStaysOnThePaper) {
    ScopedTemporaryRoot temporaryRoot;
    InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
    document.items.front().description = "https://example.com/" + std::string(104, 'x');
    document.seller.name = "Halmbrook Gesellschaft für außerordentlich lange Firmennamen mbH & Co. KG";
    document.seller.contactEmail = "buchhaltung.und.rechnungswesen.abteilung@halmbrook-gesellschaft-beispiel.de";
    document.seller.bankName = "Genossenschaftliche Volks- und Raiffeisenbank Oberes Mittelrheintal eG";
    const QByteArray pdf = renderStandard(document);
    PdfFile file(pdf);
    keepPicture(file, "PrintSafety-LongWords");
    const std::string text = file.flatText();
    for (const char* expected :
         {"Einzelpreis", "Betrag", "2026-001", "11.06.2026", "11.07.2026", "3.600,00 €", "4.680,00 €", "889,20 €",
          "5.569,20 €", "Gesamtbetrag", "DE89 3704 0044 0532 0130 00"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The page is printed at full size: the text layer holds the words as the
    // built-in template sets them, and nothing reaches past the paper's right edge.
    const auto bbox = testing::runShell("pdftotext -bbox " + file.quotedPath() + " -").output;
    double rightmost = 0;
    for (size_t at = bbox.find("xMax=\""); at != std::string::npos; at = bbox.find("xMax=\"", at + 1))
        rightmost = std::max(rightmost, std::stod(bbox.substr(at + 6)));
    EXPECT_LE(rightmost, 595.0);
    EXPECT_GT(rightmost, 500.0); // the amounts column ends near the right margin
}

// The count of `needle` in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// The page as the reader sees it: a buyer abroad has the country's German name as the
// last line of the address, a German buyer none; the IBAN and BIC stand on one line in
// the bank table and in the footer, and on a cancellation (no bank table) in the footer.
TEST(PrintSafety, AForeignAddressNamesItsCountryAndTheAccountStaysWhole) {
    struct Case {
        const char* name;
        const char* buyerCountry;
        bool cancellation;
        std::optional<std::string> countryLine;
        size_t accountLines; // the bank table and the footer
    };
    const std::vector<Case> cases = {
        {"buyer in France", "FR", false, "Frankreich", 2},
        {"buyer in the USA", "US", false, "Vereinigte Staaten", 2},
        {"German buyer", "DE", false, std::nullopt, 2},
        {"cancellation to a German buyer", "DE", true, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTemporaryRoot temporaryRoot;
        InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
        document.buyer.address.countryCode = c.buyerCountry;
        if (c.cancellation) {
            document.typeCode = InvoiceTypeCode::correctedInvoice;
            document.precedingInvoice = PrecedingInvoiceReference{.number = "2026-000", .issueDate = document.issueDate};
        }
        PdfFile file(renderStandard(document));
        keepPicture(file, std::string("PrintSafety-Country-") + c.buyerCountry + (c.cancellation ? "-Storno" : ""));
        const std::string text = file.text();

        // The address block ends at the heading; the country is its last line.
        const size_t city = text.find("80331 München");
        const size_t heading = text.find(c.cancellation ? "Stornorechnung 2026-001" : "Rechnung 2026-001");
        ASSERT_NE(city, std::string::npos) << text;
        const std::string afterCity = text.substr(city, heading == std::string::npos ? 300 : heading - city);
        for (const char* country : {"Frankreich", "Vereinigte Staaten", "Deutschland"}) {
            const bool wanted = c.countryLine == std::string(country);
            EXPECT_EQ(afterCity.find(country) != std::string::npos, wanted) << country << "\n" << afterCity;
        }
        EXPECT_EQ(text.find("Deutschland"), std::string::npos) << "a German seller names no country";

        EXPECT_EQ(occurrences(text, "DE89 3704 0044 0532 0130 00"), c.accountLines) << text;
        EXPECT_EQ(occurrences(text, "COBADEFFXXX"), c.accountLines) << text;
    }
}

// One word of the first page's text layer, in points from the top left corner.
struct PlacedWord {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0;
};

std::vector<PlacedWord> firstPageWords(const PdfFile& file) {
    const std::string bbox = testing::runShell("pdftotext -f 1 -l 1 -bbox " + file.quotedPath() + " -").output;
    static const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                 "yMax=\"[0-9.]+\">([^<]*)</word>");
    std::vector<PlacedWord> words;
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
        words.push_back({(*it)[4], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
    }
    return words;
}

// A buyer name longer than the address column wraps inside that column and keeps a
// gutter to the labels of the invoice details beside it.
TEST(PrintSafety, ALongBuyerNameWrapsInsideItsColumn) {
    ScopedTemporaryRoot temporaryRoot;
    InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
    document.buyer.name = "Société Lumière SARL – Service Comptabilité";
    PdfFile file(renderStandard(document));
    keepPicture(file, "PrintSafety-LongBuyerName");
    const auto words = firstPageWords(file);

    // The labels: the topmost "Rechnungsnummer" (the payment text names it again).
    std::optional<PlacedWord> label;
    for (const auto& each : words) {
        if (each.text == "Rechnungsnummer" && (!label || each.yMin < label->yMin)) label = each;
    }
    ASSERT_TRUE(label.has_value());
    const double gutter = 4 / 25.4 * 72; // 4 mm
    std::map<std::string, PlacedWord> name;
    for (const auto& each : words) {
        for (const char* part : {"Société", "Lumière", "SARL", "Service", "Comptabilité"}) {
            if (each.text == part && each.yMin < label->yMin + 60 && !name.contains(part)) name[part] = each;
        }
    }
    ASSERT_EQ(name.size(), 5u);
    for (const auto& [text, placed] : name) {
        EXPECT_LE(placed.xMax, label->xMin - gutter) << text << " reaches into the labels";
    }
    EXPECT_GT(name["Comptabilité"].yMin, name["Société"].yMin + 5) << "the name takes a second line";
}

// A page wider than the paper even after wrapping (a user template's fixed-width
// table) is scaled down to the paper's width, so nothing is cut off.
TEST(PrintSafety, APageWiderThanThePaperIsScaledToFit) {
    ScopedTemporaryRoot temporaryRoot;
    PDFRenderer renderer(PageConfig::a4);
    const std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">"
                             "<table style=\"width:1600px;font-family:'DejaVu Sans'\"><tr><td>Anfang</td>"
                             "<td style=\"text-align:right\">Betrag 5.569,20 €</td></tr></table></body></html>";
    const QByteArray pdf = awaitTask(renderer.render(html, "", std::nullopt, PageConfig::a4));
    PdfFile file(pdf);
    EXPECT_EQ(file.pageCount(), 1);
    const std::string text = file.flatText();
    EXPECT_NE(text.find("Anfang"), std::string::npos) << text;
    EXPECT_NE(text.find("Betrag 5.569,20 €"), std::string::npos) << text;
    const auto bbox = testing::runShell("pdftotext -bbox " + file.quotedPath() + " -").output;
    EXPECT_NE(bbox.find("Betrag"), std::string::npos);
    for (size_t at = bbox.find("xMax=\""); at != std::string::npos; at = bbox.find("xMax=\"", at + 1))
        EXPECT_LE(std::stod(bbox.substr(at + 6)), 595.0);
}

// However many lines an invoice has, the page that shows the totals also shows an
// item row above them.
TEST(PrintSafety, TheTotalsNeverStandAloneOnAPage) {
    ScopedTemporaryRoot temporaryRoot;
    const InvoiceDocument sample = InvoiceContextBuilder::sampleDocument();
    PDFRenderer renderer(PageConfig::a4);
    int multiPage = 0;
    for (int count = 14; count <= 30; ++count) {
        InvoiceDocument document = sample;
        document.items.clear();
        for (int64_t position = 1; position <= count; ++position) {
            LineItem item = sample.items.front();
            item.position = position;
            item.description = "Leistung Nummer " + std::to_string(position);
            document.items.push_back(item);
        }
        const QByteArray pdf = awaitTask(renderer.render(document, BundledTemplate::loadStandard({}), PageConfig::a4));
        PdfFile file(pdf);
        const auto pages = pageTexts(file);
        if (pages.size() > 1) ++multiPage;
        for (const auto& page : pages) {
            if (page.find("Nettobetrag") == std::string::npos) continue;
            const bool withItem = page.find("Leistung Nummer " + std::to_string(count)) != std::string::npos;
            EXPECT_TRUE(withItem) << count << " lines:\n" << page;
            if (!withItem) {
                testing::runShell("pdftoppm -r 40 -png " + file.quotedPath() + " "
                                  + testing::shellQuoted(std::string(LEDRA_BINARY_DIR)
                                                         + "/screenshots/PrintSafety-Totals-" + std::to_string(count)));
            }
        }
    }
    EXPECT_GT(multiPage, 0); // the range reaches past the first page
}

// The sample invoice with the first line's description, printed by the shell tool on
// a machine whose only fonts are DejaVu's.
QByteArray renderWithOnlyDejaVu(const fs::path& folder, const std::string& description,
                                std::optional<std::string> title = std::nullopt) {
    std::ofstream(folder / "fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                            "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>"
                                         << (folder / "fontcache").string() << "</cachedir></fontconfig>\n";
    InvoiceDocument document = InvoiceContextBuilder::sampleDocument();
    document.items.front().description = description;
    document.items.front().title = std::move(title);
    writeFileAtomically(folder / "invoice.json", encodeJson(document));
    const auto output = folder / "invoice.pdf";
    const auto result = testing::runShell("FONTCONFIG_FILE=" + testing::shellQuoted((folder / "fonts.conf").string())
                                          + " " + testing::shellQuoted(renderTool) + " --document "
                                          + testing::shellQuoted((folder / "invoice.json").string()) + " "
                                          + testing::shellQuoted(output.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    if (result.status != 0) return {};
    const std::string bytes = readFile(output);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The pixels of the first page at 50 dpi that are clearly red, orange, yellow or
// green: the template itself prints only black, greys and blue.
int colouredPixels(const PdfFile& file, const fs::path& folder) {
    testing::runShell("pdftoppm -r 50 -png -f 1 -l 1 -singlefile " + file.quotedPath() + " "
                      + testing::shellQuoted((folder / "page").string()));
    const QImage page = QImage(QString::fromStdString((folder / "page.png").string())).convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb pixel = page.pixel(x, y);
            const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            if ((r > 150 && b < 100 && r - b > 80) || (g > 130 && r < 110 && b < 110)) ++count;
        }
    return count;
}

// Chinese, Japanese and Korean text is printed with the bundled fallback font even
// on a machine whose only fonts are DejaVu's.
TEST(PrintSafety, ScriptsBeyondDejaVuArePrintedWithTheBundledFallback) {
    ScopedTemporaryRoot temporaryRoot;
    PdfFile file(renderWithOnlyDejaVu(temporaryRoot.path(), "東京 会議 서울 回"));
    keepPicture(file, "PrintSafety-CJK");
    EXPECT_NE(file.flatText().find("東京 会議 서울 回"), std::string::npos) << file.flatText();
    const std::string fonts = file.fonts();
    EXPECT_NE(fonts.find("DroidSansFallback"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("NanumBarunGothic"), std::string::npos) << fonts;
    testing::expectOnlyEmbeddedFonts(fonts);
}

// Emoji are printed in colour from the template's emoji font, not left blank, on a
// machine without an emoji font of its own.
TEST(PrintSafety, EmojiArePrintedInColour) {
    ScopedTemporaryRoot temporaryRoot;
    const fs::path plainFolder = temporaryRoot.path() / "plain";
    const fs::path emojiFolder = temporaryRoot.path() / "emoji";
    fs::create_directories(plainFolder);
    fs::create_directories(emojiFolder);
    PdfFile plain(renderWithOnlyDejaVu(plainFolder, "Danke Ende"));
    PdfFile emoji(renderWithOnlyDejaVu(emojiFolder, "Danke 👍🏽 🇩🇪 🧾 ✅ ❤️ Ende"));
    keepPicture(emoji, "PrintSafety-Emoji");
    const std::string text = emoji.flatText();
    for (const char* each : {"Danke", "👍🏽", "🇩🇪", "🧾", "✅", "❤", "Ende"})
        EXPECT_NE(text.find(each), std::string::npos) << each << "\n" << text;
    // Colour emoji are drawn as pictures (Type 3 fonts), one font per emoji.
    const std::string fonts = emoji.fonts();
    int pictureFonts = 0;
    for (size_t at = fonts.find("Type 3"); at != std::string::npos; at = fonts.find("Type 3", at + 1))
        ++pictureFonts;
    EXPECT_GE(pictureFonts, 4) << fonts;
    testing::expectOnlyEmbeddedFonts(fonts);
    EXPECT_EQ(colouredPixels(plain, plainFolder), 0);
    EXPECT_GT(colouredPixels(emoji, emojiFolder), 20) << "the emoji are visible on the page";
}

// Emoji in a bold line title (and in the bold heading's neighbour, the plain
// description) are printed as pictures too: the emoji face serves every weight.
TEST(PrintSafety, EmojiInABoldTitleArePrintedInColour) {
    ScopedTemporaryRoot temporaryRoot;
    const fs::path folder = temporaryRoot.path() / "bold";
    fs::create_directories(folder);
    PdfFile file(renderWithOnlyDejaVu(folder, "Beschreibung ohne Bilder", "Titel 👍🏽 🇩🇪 🧾 ✅"));
    keepPicture(file, "PrintSafety-BoldEmoji");
    const std::string text = file.flatText();
    for (const char* each : {"Titel", "👍🏽", "🇩🇪", "🧾", "✅"})
        EXPECT_NE(text.find(each), std::string::npos) << each << "\n" << text;
    const std::string fonts = file.fonts();
    int pictureFonts = 0;
    for (size_t at = fonts.find("Type 3"); at != std::string::npos; at = fonts.find("Type 3", at + 1))
        ++pictureFonts;
    EXPECT_GE(pictureFonts, 4) << fonts;
    testing::expectOnlyEmbeddedFonts(fonts);
    EXPECT_GT(colouredPixels(file, folder), 20) << "the emoji of the bold title are visible on the page";
}

// A template's own "Fonts" folder is copied once per process, not into every render
// folder: two prints give their pages the same files (hard links of one shared copy),
// and the printed PDF still embeds the template's font.
TEST(PrintSafety, ATemplatesOwnFontsAreSharedByItsPrints) {
    ScopedTemporaryRoot temporaryRoot;
    TemporaryDirectory templateFolder;
    fs::create_directories(templateFolder.path() / "Fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", templateFolder.path() / "Fonts" / "Eigen.ttf");
    // The rest of a large folder.
    writeFileAtomically(templateFolder.path() / "Fonts" / "Ballast.bin", std::string(std::size_t{8} << 20, 'x'));
    InvoiceTemplate invoiceTemplate = BundledTemplate::loadStandard({});
    invoiceTemplate.resourcesDir = templateFolder.path();
    invoiceTemplate.css = "@font-face { font-family: Eigen; src: url(\"Fonts/Eigen.ttf\"); } body { font-family: "
                          "Eigen; }";

    // The files each render folder holds while its page prints.
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<fs::path> folders;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const fs::path& folder : temporaryRoot.renderFolders()) {
            struct stat info {};
            if (::stat((folder / "Fonts" / "Ballast.bin").c_str(), &info) != 0) continue;
            if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
            folders.push_back(folder);
            seen.emplace_back(info.st_dev, info.st_ino);
        }
    });
    watch.start(0);
    PDFRenderer renderer(PageConfig::a4);
    std::vector<std::string> fontLists;
    for (int print = 0; print < 2; ++print) {
        const QByteArray pdf =
            awaitTask(renderer.render(InvoiceContextBuilder::sampleDocument(), invoiceTemplate, PageConfig::a4));
        fontLists.push_back(PdfFile(pdf).fonts());
    }
    watch.stop();
    for (const std::string& fonts : fontLists) {
        EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
        testing::expectOnlyEmbeddedFonts(fonts);
    }
    ASSERT_EQ(folders.size(), 2u) << "each print's folder was seen while it printed";
    EXPECT_EQ(seen[0], seen[1]) << "both prints read one copy of the template's fonts";
    // That copy is this user's private one, outside the template, and read-only.
    struct stat info {};
    ASSERT_EQ(::stat((templateFolder.path() / "Fonts" / "Ballast.bin").c_str(), &info), 0);
    EXPECT_NE(std::make_pair(info.st_dev, info.st_ino), seen[0]) << "the template's own file is not linked";
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(temporaryRoot.path()))
        if (entry.is_regular_file() && !entry.is_symlink()
            && !entry.path().string().starts_with(templateFolder.path().string() + "/"))
            bytes += entry.file_size();
    EXPECT_LT(bytes, std::uintmax_t{12} << 20) << "one copy of the 8 MB folder beside the template";

    // A font changed in the template reaches the next print.
    fs::remove(templateFolder.path() / "Fonts" / "Eigen.ttf");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", templateFolder.path() / "Fonts" / "Eigen.ttf");
    const std::string changed =
        PdfFile(awaitTask(renderer.render(InvoiceContextBuilder::sampleDocument(), invoiceTemplate, PageConfig::a4)))
            .fonts();
    EXPECT_NE(changed.find("DejaVuSans-Bold"), std::string::npos) << changed;
    EXPECT_EQ(changed.find("DejaVuSansMono"), std::string::npos) << changed;
}

// When one of the program's own fonts cannot be read (a link into a font package that
// is not installed), the built-in template is not printed in another family: the
// render fails with a message that names the font, and nothing is printed.
TEST(PrintSafety, AnUnreadableFontOfTheProgramIsAnErrorNotAnotherFamily) {
    ScopedTemporaryRoot temporaryRoot;
    TemporaryDirectory fonts;
    for (const auto& entry : fs::directory_iterator(*BundledTemplate::fontsDirectory()))
        fs::create_symlink(fs::canonical(entry.path()), fonts.path() / entry.path().filename());
    fs::remove(fonts.path() / "DejaVuSans-Oblique.ttf");
    fs::create_symlink("/usr/share/fonts/truetype/not-installed/DejaVuSans-Oblique.ttf",
                       fonts.path() / "DejaVuSans-Oblique.ttf");
    PDFRendererOptions options;
    options.fallbackFontsDirectory = fonts.path();
    PDFRenderer renderer(PageConfig::a4, options);
    try {
        awaitTask(renderer.render(InvoiceContextBuilder::sampleDocument(), BundledTemplate::loadStandard({}),
                                  PageConfig::a4));
        ADD_FAILURE() << "printed without DejaVuSans-Oblique.ttf";
    } catch (const PDFRenderError& error) {
        EXPECT_EQ(error.kind(), PDFRenderError::Kind::fontsUnreadable);
        EXPECT_STREQ(error.what(), "Schriften der Rechnungsvorlage fehlen oder sind nicht lesbar: "
                                   "DejaVuSans-Oblique.ttf. Ohne sie würde das PDF in einer anderen Schrift gedruckt. "
                                   "Bitte Ledra neu installieren.");
    }
    EXPECT_TRUE(temporaryRoot.renderFolders().empty());

    // Once the font is there again, the same renderer prints.
    fs::remove(fonts.path() / "DejaVuSans-Oblique.ttf");
    fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", fonts.path() / "DejaVuSans-Oblique.ttf");
    const QByteArray pdf = awaitTask(
        renderer.render(InvoiceContextBuilder::sampleDocument(), BundledTemplate::loadStandard({}), PageConfig::a4));
    EXPECT_NE(PdfFile(pdf).fonts().find("DejaVuSans"), std::string::npos);
}

// A link in a template's Fonts folder is not followed: the page cannot show the
// file it points to.
TEST(PrintSafety, LinksInATemplatesFontsFolderAreNotCopied) {
    ScopedTemporaryRoot temporaryRoot;
    TemporaryDirectory outside;
    writeFileAtomically(outside.path() / "secret.txt", "GEHEIMNIS-AUSSERHALB");
    TemporaryDirectory templateFolder;
    fs::create_directories(templateFolder.path() / "Fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", templateFolder.path() / "Fonts" / "Eigen.ttf");
    fs::create_symlink(outside.path() / "secret.txt", templateFolder.path() / "Fonts" / "leak.txt");
    fs::create_directory_symlink(outside.path(), templateFolder.path() / "Fonts" / "tree");

    InvoiceTemplate invoiceTemplate = BundledTemplate::loadStandard({});
    invoiceTemplate.resourcesDir = templateFolder.path();
    invoiceTemplate.html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" "
                           "href=\"styles.css\"></head><body><p>Seite</p>"
                           "<iframe src=\"Fonts/leak.txt\"></iframe><iframe src=\"Fonts/tree/secret.txt\"></iframe>"
                           "</body></html>";
    invoiceTemplate.css = "@font-face { font-family: Eigen; src: url(\"Fonts/Eigen.ttf\"); } body { font-family: "
                          "Eigen; }";
    PDFRenderer renderer(PageConfig::a4);
    const QByteArray pdf =
        awaitTask(renderer.render(InvoiceContextBuilder::sampleDocument(), invoiceTemplate, PageConfig::a4));
    PdfFile file(pdf);
    const std::string text = file.flatText();
    EXPECT_NE(text.find("Seite"), std::string::npos) << text;
    EXPECT_EQ(text.find("GEHEIMNIS"), std::string::npos) << text;
    EXPECT_NE(file.fonts().find("DejaVuSans"), std::string::npos); // the template's own regular font is used
}

// A render killed half-way leaves its folder (with the invoice's page); the next
// renderer to start removes it, and never the folder of a render still running or
// anything that is not a render folder of this user.
TEST(PrintSafety, FoldersOfKilledRendersAreRemovedAtTheNextStart) {
    ScopedTemporaryRoot temporaryRoot;
    const fs::path root = temporaryRoot.path();
    // A page that never finishes loading keeps the render (and its folder) alive.
    writeFileAtomically(root / "endless.html", "<!DOCTYPE html><html><body><p>Rechnung</p>"
                                               "<script>for (;;) {}</script></body></html>");
    const auto start = [&] {
        const auto result =
            testing::runShell("TMPDIR=" + testing::shellQuoted(root.string()) + " " + testing::shellQuoted(renderTool)
                              + " --timeout 120 --html " + testing::shellQuoted((root / "endless.html").string()) + " "
                              + testing::shellQuoted((root / "never.pdf").string()) + " >/dev/null 2>&1 & echo $!");
        return static_cast<pid_t>(std::stoi(result.output));
    };
    const auto waitForFolders = [&](size_t count) {
        for (int i = 0; i < 600 && temporaryRoot.renderFolders().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return temporaryRoot.renderFolders();
    };
    const pid_t killed = start();
    const auto first = waitForFolders(1);
    ASSERT_EQ(first.size(), 1u);
    // The folder is made before the page is written into it.
    for (int i = 0; i < 600 && !fs::exists(first[0] / "index.html"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(first[0] / "index.html"));
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    const auto isRunning = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        return !line.empty() && line.find(") Z") == std::string::npos;
    };
    for (int i = 0; i < 100 && isRunning(killed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(first[0])); // nothing cleaned up after a kill

    // Look-alikes that are not this program's leftovers.
    const fs::path noRecord = root / "ledra-render-00000000-0000-0000-0000-000000000000";
    fs::create_directory(noRecord);
    const fs::path otherName = root / "ledra-render-notauuid";
    fs::create_directory(otherName);
    writeFileAtomically(otherName / "owner", "999999 1 pid:[1] x\n");
    const fs::path link = root / "ledra-render-11111111-1111-1111-1111-111111111111";
    fs::create_directory_symlink(otherName, link);

    // The next renderer to start (here another run of the tool) removes the killed
    // render's folder and makes its own.
    const pid_t live = start();
    std::optional<fs::path> running;
    for (int i = 0; i < 600 && !running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& folder : temporaryRoot.renderFolders()) {
            if (folder != first[0] && folder != noRecord && folder != otherName && folder != link
                && fs::exists(folder / "index.html") && !fs::exists(first[0])) {
                running = folder;
            }
        }
    }
    ASSERT_TRUE(running) << "the killed render's folder is still there";

    // A renderer starting while that render runs keeps its folder and every look-alike.
    { PDFRenderer renderer(PageConfig::a4); }
    EXPECT_TRUE(fs::exists(*running / "index.html")) << "the running render's folder";
    EXPECT_TRUE(fs::exists(noRecord));
    EXPECT_TRUE(fs::exists(otherName / "owner"));
    EXPECT_TRUE(fs::is_symlink(link));
    ::kill(live, SIGKILL);
}

} // namespace
} // namespace ledra
