/*
 * Loads Qt's German translations from Qt's translations folder. qtbase is required and decides the
 * result, while qtwebengine is optional and skipped when missing. Installed translators are owned
 * by the application, and failed ones are deleted at once.
 */
#include "App/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace ledra::app {

bool installQtTranslations(QCoreApplication& application) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* base = new QTranslator(&application);
    if (!base->load(QStringLiteral("qtbase_de"), folder)) {
        delete base;
        return false;
    }
    QCoreApplication::installTranslator(base);
    auto* webEngine = new QTranslator(&application);
    if (webEngine->load(QStringLiteral("qtwebengine_de"), folder))
        QCoreApplication::installTranslator(webEngine);
    else
        delete webEngine;
    return true;
}

} // namespace ledra::app
