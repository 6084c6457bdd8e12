/*
 * German display texts for money amounts and hour durations.
 */
#include "Formatters.h"

#include "Platform/Format.h"

#include <QLocale>

#include <stdexcept>

namespace ledra::pending {

QString formatMoney(int64_t cents, std::string_view currency)
{
    // Any amount that formatCurrencyDE rejects with invalid_argument shows as a dash instead of
    // throwing.
    try {
        return QString::fromStdString(formatCurrencyDE(cents, currency));
    } catch (const std::invalid_argument&) {
        return QStringLiteral("–");
    }
}

QString formatHours(int64_t minutes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // 90 minutes gives "1,5"; 120 gives "2,0", which is trimmed to "2".
    QString number = german.toString(static_cast<double>(minutes) / 60.0, 'f', 1);
    if (number.endsWith(QStringLiteral(",0")))
        number.chop(2);
    // -2 minutes rounds to "-0,0", which is chopped to "-0".
    if (number == QStringLiteral("-0"))
        number = QStringLiteral("0");
    return number + QStringLiteral(" h");
}

} // namespace ledra::pending
