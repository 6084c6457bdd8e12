// Qt's own German texts (file and colour dialogs, standard buttons, WebEngine's menus),
// to match the program's German screens.
#pragma once

class QCoreApplication;

namespace ledra::app {

// Installs Qt's German translations ("qtbase_de" and "qtwebengine_de" from Qt's
// translations folder, Debian package qt6-translations-l10n) on the application; the
// translators live as long as it. Returns false when qtbase_de could not be loaded; the dialogs stay
// English then.
bool installQtTranslations(QCoreApplication& application);

} // namespace ledra::app
