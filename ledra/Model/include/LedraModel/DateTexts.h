// Dates as the desktop program shows them: in the user's time zone, German names.
#pragma once

#include "Platform/Time.h"
#include "Storage/InvoiceRecords.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace ledra::app {

// The instant in the user's local time zone.
QDateTime localDateTime(TimePoint time);

// The invoice's delivery period as "Mai 2025", or "Mai 2025 – Juni 2025" when start
// and end fall in different months; nothing when either date is missing.
std::optional<QString> deliveryPeriodText(const InvoiceRecord& invoice);

// A number of days as German text: "1 Tag", otherwise "<n> Tage" (0 Tage, 2 Tage, …).
QString dayCountText(qint64 days);

} // namespace ledra::app
