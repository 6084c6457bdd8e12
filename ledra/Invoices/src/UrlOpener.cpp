/*
 * Makes the default URL opener, which passes each URL to the desktop's handler and logs an error
 * when it fails.
 */
#include "Invoices/UrlOpener.h"

#include "Platform/Log.h"

#include <QDesktopServices>

namespace ledra {

UrlOpener systemUrlOpener() {
    return [](const QUrl& url) {
        if (!QDesktopServices::openUrl(url))
            Log("sarvo.ledra", "Screens").error("Could not open " + url.toString(QUrl::FullyEncoded).toStdString());
    };
}

} // namespace ledra
