/*
 * Turns time points into local QDateTime values and formats German texts for a delivery period and
 * a count of days.
 */
#include "LedraModel/DateTexts.h"

#include <QLocale>

#include <chrono>

namespace ledra::app {

QDateTime localDateTime(TimePoint time) {
    // Sub-millisecond precision is truncated.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

std::optional<QString> deliveryPeriodText(const InvoiceRecord& invoice) {
    if (!invoice.deliveryStart || !invoice.deliveryEnd) return std::nullopt;
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString start = german.toString(localDateTime(*invoice.deliveryStart), QStringLiteral("MMMM yyyy"));
    const QString end = german.toString(localDateTime(*invoice.deliveryEnd), QStringLiteral("MMMM yyyy"));
    // Start and end in the same month and year give one text; otherwise the two are joined by an
    // en dash.
    if (start == end) return start;
    return start + QStringLiteral(" \u2013 ") + end;
}

QString dayCountText(qint64 days) {
    // Only exactly 1 takes the singular; 0 and negative counts use the plural.
    return days == 1 ? QStringLiteral("1 Tag") : QStringLiteral("%1 Tage").arg(days);
}

} // namespace ledra::app
