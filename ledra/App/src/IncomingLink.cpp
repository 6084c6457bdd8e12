#include "App/IncomingLink.h"

#include <QUrl>

namespace ledra::app {

namespace {

// Percent-decodes the component's UTF-8 bytes.
QString decoded(const QString& component) { return QUrl::fromPercentEncoding(component.toUtf8()); }

} // namespace

std::optional<QString> invoiceIDFromLink(const QString& rawLink) {
    // 1. The scheme, as written.
    const qsizetype colon = rawLink.indexOf(QLatin1Char(':'));
    // A leading colon or no colon is refused, and "LEDRA" does not match.
    if (colon <= 0 || rawLink.left(colon) != QLatin1String("ledra")) return std::nullopt;

    // 2. The host, as written: the authority after "//", without user, password and port.
    const QString rest = rawLink.mid(colon + 1);
    if (!rest.startsWith(QLatin1String("//"))) return std::nullopt;
    // The authority ends at the first '/', '?' or '#' after "//", or at the end of the string.
    const qsizetype authorityEnd = [&] {
        qsizetype end = rest.size();
        for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype at = rest.indexOf(stop, 2);
            if (at >= 0 && at < end) end = at;
        }
        return end;
    }();
    QString host = rest.mid(2, authorityEnd - 2);
    // Only what follows the last '@' counts, so a user name containing "invoice" does not pass.
    if (const qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0) host = host.mid(at + 1);
    if (const qsizetype port = host.indexOf(QLatin1Char(':')); port >= 0) host = host.left(port);
    if (host != QLatin1String("invoice")) return std::nullopt;

    // 3. The link must be a well-formed URL.
    if (!QUrl(rawLink, QUrl::StrictMode).isValid()) return std::nullopt;

    // 4. The query's items in order; the first one named "id".
    const qsizetype questionMark = rest.indexOf(QLatin1Char('?'), authorityEnd);
    const qsizetype fragment = rest.indexOf(QLatin1Char('#'), authorityEnd);
    // A '?' that comes after the '#' belongs to the fragment, so the link has no query.
    if (questionMark < 0 || (fragment >= 0 && fragment < questionMark)) return std::nullopt;
    // A length of -1 takes the rest of the string.
    const QString query = rest.mid(questionMark + 1, fragment < 0 ? -1 : fragment - questionMark - 1);
    if (query.isEmpty()) return std::nullopt;
    // Names are compared after decoding, so "%69d=5" counts as id. Only the first id item is used:
    // "id=&id=7" gives nullopt.
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString name = decoded(equals < 0 ? item : item.left(equals));
        if (name != QLatin1String("id")) continue;
        // 5. Its value: present and not empty.
        if (equals < 0) return std::nullopt;
        const QString value = decoded(item.mid(equals + 1));
        if (value.isEmpty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace ledra::app
