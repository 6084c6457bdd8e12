// The storage pane: switches, base folder, the path-token editor and its preview.
#include "SettingsFixture.h"
#include "Support/WidgetTestSupport.h"

#include "LedraModel/Settings.h"
#include "Settings/PathChooser.h"
#include "Settings/SettingsKit.h"
#include "Settings/SettingsView.h"
#include "Settings/StorageSettingsView.h"
#include "Settings/UpdaterController.h"

#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>

using namespace ledra;
using namespace ledra::app;

namespace {

class StorageSettingsTest : public test::SettingsTest {
protected:
    void TearDown() override { setPathChooser({}); }

    StorageSettings& settings() { return model->storageSettings(); }

    QStringList storedTokens() const {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        return ini.value(QStringLiteral("storage.pathTokens")).toStringList();
    }

    static QStringList chipTexts(const StorageSettingsContent& content) {
        QStringList texts;
        for (QWidget* chip : content.tokenBar()->chips())
            texts << chip->accessibleName();
        return texts;
    }

    // Drops the chip at `from` onto the bar at the horizontal centre of the chip at `onto`
    // shifted by dx, as a drag would.
    static void dropChip(PathTokenBar& bar, int from, qreal x) {
        QMimeData mime;
        mime.setData(QLatin1String(PathTokenBar::mimeType), QByteArray::number(from));
        const QPoint at(qRound(x), bar.height() / 2);
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&bar, &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&bar, &move);
        QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&bar, &drop);
    }
};

using Line = ExportTreeLine;
using Kind = ExportTreeLine::Kind;

} // namespace

TEST(TokenLabel, TokensLiteralsAndUnknownTexts) {
    EXPECT_EQ(tokenLabel(QStringLiteral("year")), QStringLiteral("{Jahr}"));
    EXPECT_EQ(tokenLabel(QStringLiteral("month")), QStringLiteral("{Monat}"));
    EXPECT_EQ(tokenLabel(QStringLiteral("client")), QStringLiteral("{Kunde}"));
    EXPECT_EQ(tokenLabel(QStringLiteral("project")), QStringLiteral("{Projekt}"));
    EXPECT_EQ(tokenLabel(QStringLiteral("number")), QStringLiteral("{Nr}"));
    EXPECT_EQ(tokenLabel(QStringLiteral("lit:a/b")), QStringLiteral("a/b"));
    EXPECT_EQ(tokenLabel(QStringLiteral("Year")), QStringLiteral("Year"));
}

TEST(ExportPreview, TreesOfTheSampleInvoices) {
    const QString base = QDir::homePath() + QStringLiteral("/Documents/ledra");
    struct Case {
        QStringList tokens;
        std::vector<Line> below;
    };
    const Case cases[] = {
        {{"year", "client", "project", "number"},
         {{1, "2026", Kind::dir},
          {2, "Halmbrook Systems GmbH", Kind::dir},
          {3, "Webshop-Relaunch", Kind::dir},
          {4, "RE-2026-001.pdf", Kind::file},
          {2, "Sarvo", Kind::dir},
          {3, "RE-2026-002.pdf", Kind::file}}},
        {{"client", "year", "number"},
         {{1, "Halmbrook Systems GmbH", Kind::dir},
          {2, "2026", Kind::dir},
          {3, "RE-2026-001.pdf", Kind::file},
          {1, "Sarvo", Kind::dir},
          {2, "2026", Kind::dir},
          {3, "RE-2026-002.pdf", Kind::file}}},
        {{}, {{1, "RE-2026-001.pdf", Kind::file}, {1, "RE-2026-002.pdf", Kind::file}}},
        {{"year", "month", "number"},
         {{1, "2026", Kind::dir},
          {2, "06", Kind::dir},
          {3, "RE-2026-001.pdf", Kind::file},
          {2, "05", Kind::dir},
          {3, "RE-2026-002.pdf", Kind::file}}},
        {{"year", "client", "project", "number", "lit:a/b"},
         {{1, "2026", Kind::dir},
          {2, "Halmbrook Systems GmbH", Kind::dir},
          {3, "Webshop-Relaunch", Kind::dir},
          {4, "RE-2026-001", Kind::dir},
          {5, "a-b.pdf", Kind::file},
          {2, "Sarvo", Kind::dir},
          {3, "RE-2026-002", Kind::dir},
          {4, "a-b.pdf", Kind::file}}},
        {{"year", "client", "project"},
         {{1, "2026", Kind::dir},
          {2, "Halmbrook Systems GmbH", Kind::dir},
          {3, "Webshop-Relaunch.pdf", Kind::file},
          {2, "Sarvo.pdf", Kind::file}}},
        {{"unknown", "number"}, {{1, "RE-2026-001.pdf", Kind::file}, {1, "RE-2026-002.pdf", Kind::file}}},
    };
    for (const Case& c : cases) {
        std::vector<Line> expected{{0, "~/Documents/ledra", Kind::root}};
        expected.insert(expected.end(), c.below.begin(), c.below.end());
        EXPECT_EQ(exportPreviewLines(base, c.tokens), expected) << c.tokens.join(',').toStdString();
    }
    EXPECT_EQ(exportPreviewLines(QStringLiteral("/srv/rechnungen"), {"number"}).front().text,
              QStringLiteral("/srv/rechnungen"));
    EXPECT_EQ(exportPreviewLines(QDir::homePath() + QStringLiteral("x/y"), {"number"}).front().text,
              QDir::homePath() + QStringLiteral("x/y"))
        << "only the home folder itself is abbreviated";
}

TEST_F(StorageSettingsTest, FreshInstallShowsTheStandardLayout) {
    StorageSettingsView view(*model);
    showAndWait(view);
    StorageSettingsContent& content = *view.content();
    EXPECT_EQ(content.activePreset(), 1);
    EXPECT_TRUE(content.presetButtons()[1]->property("active").toBool());
    EXPECT_EQ(chipTexts(content), (QStringList{"{Jahr}", "{Kunde}", "{Projekt}", "{Nr}"}));
    EXPECT_TRUE(content.autosaveSwitch()->isChecked());
    EXPECT_FALSE(content.exportXMLSwitch()->isChecked());
    EXPECT_EQ(content.folderLabel()->fullText(), settings().baseFolderPath());
    ASSERT_EQ(content.addButtons().size(), 5);
    test::saveScreenshot(view, QStringLiteral("StorageSettingsView"));
}

TEST_F(StorageSettingsTest, TokenEditorReordersAddsAndRemovesAndStoresAtOnce) {
    StorageSettingsView view(*model);
    showAndWait(view);
    StorageSettingsContent& content = *view.content();

    // Drag "{Nr}" (position 3) in front of "{Jahr}".
    PathTokenBar& bar = *content.tokenBar();
    QCoreApplication::processEvents();
    dropChip(bar, 3, bar.chips()[0]->geometry().left() + 2);
    EXPECT_EQ(settings().pathTokens(), (QStringList{"number", "year", "client", "project"}));
    EXPECT_EQ(storedTokens(), settings().pathTokens()) << "written to the INI file at once";
    EXPECT_EQ(content.activePreset(), std::nullopt);
    EXPECT_EQ(content.previewTexts().mid(1, 2), (QStringList{"RE-2026-001/", "2026/"}));

    // Drag it back to the end, then move "{Kunde}" left with the keyboard.
    QCoreApplication::processEvents();
    dropChip(bar, 0, bar.chips().last()->geometry().right() + 20);
    EXPECT_EQ(settings().pathTokens(), (QStringList{"year", "client", "project", "number"}));
    QCoreApplication::processEvents();
    bar.chips()[1]->setFocus();
    QTest::keyClick(bar.chips()[1], Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(settings().pathTokens(), (QStringList{"client", "year", "project", "number"}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.chips()[0]->hasFocus()) << "the focus follows the moved chip";

    // Presets, adding a repeated token, a fixed text and removing.
    content.presetButtons()[3]->click();
    EXPECT_EQ(settings().pathTokens(), (QStringList{"number"}));
    EXPECT_EQ(content.activePreset(), 3);
    content.presetButtons()[1]->click();
    content.addButtons()[0]->click(); // {Jahr} again
    EXPECT_EQ(settings().pathTokens(), (QStringList{"year", "client", "project", "number", "year"}));
    EXPECT_EQ(content.previewTexts().last(), QStringLiteral("2026.pdf"));

    content.literalField()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(content.addLiteralButton()->isEnabled());
    QTest::keyClick(content.literalField(), Qt::Key_Return);
    EXPECT_EQ(settings().pathTokens().size(), 5) << "a blank fixed text is not added";
    content.literalField()->setText(QStringLiteral("  Rechnungen "));
    QTest::keyClick(content.literalField(), Qt::Key_Return);
    EXPECT_EQ(settings().pathTokens().last(), QStringLiteral("lit:Rechnungen"));
    EXPECT_TRUE(content.literalField()->text().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(chipTexts(content).last(), QStringLiteral("Rechnungen"));

    while (!settings().pathTokens().isEmpty()) {
        QCoreApplication::processEvents();
        QTest::keyClick(content.tokenBar()->chips().first(), Qt::Key_Delete);
    }
    EXPECT_EQ(storedTokens(), QStringList{});
    EXPECT_EQ(content.previewTexts().mid(1), (QStringList{"RE-2026-001.pdf", "RE-2026-002.pdf"}));
    QCoreApplication::processEvents();
    bool emptyShown = false;
    for (QLabel* label : content.tokenBar()->findChildren<QLabel*>())
        emptyShown |= label->isVisible() && label->text() == QStringLiteral("leer — Baustein hinzufügen");
    EXPECT_TRUE(emptyShown);
}

TEST_F(StorageSettingsTest, SwitchesAndFolderChooserWriteTheSettings) {
    StorageSettingsView view(*model);
    showAndWait(view);
    StorageSettingsContent& content = *view.content();
    content.autosaveSwitch()->click();
    content.exportXMLSwitch()->click();
    EXPECT_FALSE(settings().autosaveEnabled());
    EXPECT_TRUE(settings().exportXML());

    const QString before = settings().baseFolderPath();
    PathRequest seen;
    setPathChooser([&seen](QWidget*, const PathRequest& request, std::function<void(std::optional<QString>)> done) {
        seen = request;
        done(std::nullopt);
    });
    content.chooseFolderButton()->click();
    EXPECT_EQ(settings().baseFolderPath(), before) << "cancelled";
    EXPECT_EQ(seen.kind, PathRequest::Kind::folder);
    EXPECT_EQ(seen.acceptLabel, QStringLiteral("Wählen"));
    EXPECT_EQ(seen.title, QStringLiteral("Basisordner für exportierte Rechnungen"));

    settings().setBaseFolderPath(QStringLiteral("~/Rechnungen"));
    setPathChooser([&seen](QWidget*, const PathRequest& request, std::function<void(std::optional<QString>)> done) {
        seen = request;
        done(QStringLiteral("/srv/export"));
    });
    content.chooseFolderButton()->click();
    EXPECT_EQ(seen.startPath, QDir::homePath() + QStringLiteral("/Rechnungen")) << "tilde expanded";
    EXPECT_EQ(settings().baseFolderPath(), QStringLiteral("/srv/export"));
    EXPECT_EQ(content.folderLabel()->text(), QStringLiteral("/srv/export"));
    EXPECT_EQ(content.previewTexts().first(), QStringLiteral("/srv/export"));

    // A long path is shortened in the middle; the tooltip holds all of it.
    const QString longPath = QStringLiteral("/srv/") + QString(120, QLatin1Char('x')) + QStringLiteral("/ende");
    settings().setBaseFolderPath(longPath);
    EXPECT_EQ(content.folderLabel()->fullText(), longPath);
    EXPECT_TRUE(content.folderLabel()->text().startsWith(QStringLiteral("/srv/")));
    EXPECT_TRUE(content.folderLabel()->text().endsWith(QStringLiteral("/ende")));
    EXPECT_TRUE(content.folderLabel()->text().contains(QChar(0x2026)));
    EXPECT_EQ(content.folderLabel()->toolTip(), longPath);
}

TEST_F(StorageSettingsTest, ExportAllWithNothingArchived) {
    StorageSettingsView view(*model);
    showAndWait(view);
    StorageSettingsContent& content = *view.content();
    content.exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return content.exportFeedback().has_value(); }, 10000));
    EXPECT_EQ(content.exportFeedback(), QStringLiteral("0 exportiert"));
    EXPECT_TRUE(content.exportButton()->isEnabled());
    EXPECT_EQ(content.exportButton()->text(), QStringLiteral("Alle exportieren"));
}

TEST_F(StorageSettingsTest, ChipsBeyondTheBarsWidthScrollIntoViewAtTheMinimumWidth) {
    settings().setPathTokens({"year", "month", "client", "project", "lit:Rechnungen", "number"});
    UpdaterController updater;
    SettingsView window(*model, updater);
    showAndWait(window, window.minimumSize());
    window.setTab(SettingsTab::storage);
    QCoreApplication::processEvents();
    auto* pane = window.findChild<StorageSettingsView*>();
    ASSERT_NE(pane, nullptr);
    PathTokenBar* bar = pane->content()->tokenBar();
    auto* area = qobject_cast<QScrollArea*>(bar->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    // The pane scrolled to the chip bar, as the user would.
    QScrollArea* page = pane->findChild<QScrollArea*>();
    page->ensureWidgetVisible(area);
    QCoreApplication::processEvents();
    test::saveScreenshot(window, QStringLiteral("StorageSettingsMinimumWidth"));

    QWidget* last = bar->chips().last();
    ASSERT_EQ(last->accessibleName(), QStringLiteral("{Nr}"));
    const auto inView = [](QWidget* widget) { return widget->visibleRegion().boundingRect() == widget->rect(); };
    EXPECT_FALSE(inView(last)) << "the layout is wider than the bar at this width";
    EXPECT_TRUE(area->horizontalScrollBar()->isVisible()) << "a visible sign that there is more";
    EXPECT_TRUE(inView(area->horizontalScrollBar()));

    // The wheel turns the chips into view.
    for (int turn = 0; turn < 20 && !inView(last); ++turn) {
        const QPoint at = area->viewport()->rect().center();
        QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area->viewport(), &wheel);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(inView(last));
    test::saveScreenshot(window, QStringLiteral("StorageSettingsMinimumWidthScrolled"));

    // Keyboard focus on a chip out of view brings it back.
    QWidget* first = bar->chips().first();
    EXPECT_FALSE(inView(first));
    first->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(inView(first));

    // A layout that fits shows no scroll bar and keeps the bar's height.
    settings().setPathTokens({"year", "number"});
    LEDRA_TRY_VERIFY(!area->horizontalScrollBar()->isVisible());
    EXPECT_EQ(area->height(), bar->sizeHint().height());
}
