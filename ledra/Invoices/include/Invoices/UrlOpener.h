#pragma once

#include <QUrl>

#include <functional>

namespace ledra {

// Opens a URL or file location with the system's handler for its scheme. Views that open
// links take one so tests can record the links instead of launching programs.
using UrlOpener = std::function<void(const QUrl&)>;

// QDesktopServices::openUrl (xdg-open on Linux); a failure is logged.
UrlOpener systemUrlOpener();

} // namespace ledra
