// Qt's own dialogs speak German, like the program's screens.
#include "Support/WidgetTestSupport.h"

#include "App/QtTranslations.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

using namespace ledra::app;

namespace {

// Collects the text of every push button anywhere below the dialog, since findChildren searches
// recursively; the ampersand is removed so that a label such as "&Speichern" compares equal to
// "Speichern".
QStringList buttonTexts(const QWidget& dialog) {
    QStringList texts;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        texts << QString(button->text()).remove(u'&'); // the mnemonic marker
    return texts;
}

// Label texts are taken unchanged and compared whole, so the expected "Suchen in:" must include
// its colon.
QStringList labelTexts(const QWidget& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

TEST(QtTranslationsTest, TheFileAndColourDialogsReadGerman) {
    // If this fails, the message names the translation file and the package that provides it,
    // because nothing later can pass without it.
    ASSERT_TRUE(installQtTranslations(*qApp)) << "qtbase_de.qm (qt6-translations-l10n)";

    QFileDialog save(nullptr, QString(), QDir::tempPath());
    // The Qt widget dialog is forced here, so its buttons and labels come from Qt's translated
    // strings and not from a native desktop dialog.
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_TRUE(buttonTexts(save).contains(QStringLiteral("Speichern"))) << buttonTexts(save).join(u'|').toStdString();
    EXPECT_TRUE(buttonTexts(save).contains(QStringLiteral("Abbrechen"))) << buttonTexts(save).join(u'|').toStdString();
    EXPECT_TRUE(labelTexts(save).contains(QStringLiteral("Suchen in:"))) << labelTexts(save).join(u'|').toStdString();

    QColorDialog colour;
    // The colour dialog gets the same option, so its window title is Qt's own translated text.
    colour.setOption(QColorDialog::DontUseNativeDialog);
    EXPECT_EQ(colour.windowTitle(), QStringLiteral("Farbauswahl"));
}

} // namespace
