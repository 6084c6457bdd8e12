/*
 * Turns one invoice record and its lines into the texts, colours and provenance chips of a list
 * row, then sizes and paints that row in a list view. invoiceRowContent derives all of the row's
 * content, and the delegate reads it back through ContentRole for both sizeHint and paint. Both
 * methods stack the text column the same way: customer, a 3 px gap, the number line, and, when
 * there are chips, a 5 px gap and the chip height. If one of them changes without the other, rows
 * are cut off or padded. Paint places the right-hand columns from right to left (badge, due text,
 * amount), and the text column takes whatever width is left.
 */
#include "Invoices/InvoiceRow.h"

#include "Platform/Json.h"

#include "LedraModel/Brand.h"
#include "LedraModel/DateTexts.h"
#include "LedraModel/Formatters.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace ledra {
namespace {

// The meeting URNs of one line; nothing when the field is absent or not an array of texts.
std::vector<QString> meetingURNs(const InvoiceLineRecord& line) {
    // Every URN is kept, repeats included; invoiceRowContent counts each meeting once through its
    // set.
    std::vector<QString> urns;
    for (const auto& urn : jsonTextArray(line.sourceMeetingURNsJSON).value_or(std::vector<std::string>{}))
        urns.push_back(QString::fromStdString(urn));
    return urns;
}

// sizeHint and paint both measure chips from this label, so a change to font or padding here
// changes row height and chip spacing together.
CapsuleLabel chipLabel(const ProvenanceChip& chip) {
    return CapsuleLabel{.text = chip.label,
                        .font = textFont(10.5),
                        .textColor = app::Color::brandMuted(),
                        .fill = app::Color::brandSurface(),
                        .outline = app::Color::brandLine(),
                        .padding = QMarginsF(8, 1, 8, 1),
                        .leadingDot = chip.dotColor};
}

// Sizes of the row, in px.
constexpr qreal rowInsetX = 12, rowInsetY = 13, spacing = 14, listInsetX = 14, rowGap = 2;
// Minimum widths of the right-hand columns; the due and amount columns grow past these when their
// text is wider, the badge column never does.
constexpr qreal amountWidth = 110, dueWidth = 110, badgeWidth = 90;

QFont customerFont() { return textFont(14, QFont::DemiBold); }
QFont numberFont() { return monoFont(12); }
QFont amountFont() { return monoFont(14.5); }
QFont dueFont() { return textFont(12); }

// The due column holds its longest usual text ("überfällig · 9999 Tage") whole, and a
// longer one pushes the amount aside rather than being cut at its start.
qreal dueColumnWidth(const QString& text) {
    const QFontMetricsF metrics(dueFont());
    // Built once, on the first call. The result is the largest of the minimum width, this sample
    // and the actual text, rounded up to a whole pixel so the boxes to its left start on pixel
    // edges.
    static const QString widest = QStringLiteral("überfällig · ") + app::dayCountText(9999);
    return std::ceil(std::max({dueWidth, metrics.horizontalAdvance(widest), metrics.horizontalAdvance(text)}));
}

} // namespace

// Shows the day number, a dot and the short German month name, taken in local time rather than
// UTC.
QString formatDayMonth(TimePoint time) {
    return QLocale(QLocale::German, QLocale::Germany)
        .toString(app::localDateTime(time).date(), QStringLiteral("d. MMM"));
}

// Counts complete days in local time; it returns zero when now is at or before the due time.
// Example: due on day 1 at 10:00 and now on day 3 at 09:00 gives a date difference of 2, but day 1
// + 2 days is day 3 at 10:00, which is after now, so the result is 1.
int overdueDays(TimePoint due, TimePoint now) {
    if (now <= due) return 0;
    const QDateTime from = app::localDateTime(due);
    const QDateTime to = app::localDateTime(now);
    // daysTo compares calendar dates only, so it can exceed the complete days by one when now's
    // time of day is earlier than the due time.
    qint64 days = from.date().daysTo(to.date());
    // A day counts only once it is complete: step back while adding the days overshoots.
    while (days > 0 && from.addDays(days) > to)
        --days;
    return static_cast<int>(days);
}

// lines may be null; the row then has no provenance chips. now decides whether the invoice counts
// as overdue.
InvoiceRowContent invoiceRowContent(const InvoiceRecord& invoice, const std::vector<InvoiceLineRecord>* lines,
                                    const QString& customer, TimePoint now) {
    InvoiceRowContent content{.invoice = invoice, .customer = customer};
    const std::string& state = invoice.state;
    // Any other state, including one not listed here, is shown as a draft.
    const bool finished = state == "final" || state == "sent" || state == "paid" || state == "canceled";

    if (!finished) {
        content.numberLine = QStringLiteral("Entwurf");
    } else {
        QStringList parts;
        if (invoice.number) parts << QString::fromStdString(*invoice.number);
        if (invoice.issueDate) parts << formatDayMonth(*invoice.issueDate);
        // With neither a number nor an issue date, the number line is empty.
        content.numberLine = parts.join(QStringLiteral(" · "));
    }

    content.amount = QString::fromStdString(app::formatMoney(invoice.grossCents, invoice.currencyCode));

    content.dueColor = app::Color::brandMuted();
    // Only final or sent invoices show a due text; a storno invoice, or one without a due date,
    // shows none and keeps the muted colour.
    if (state == "final" || state == "sent") {
        if (!invoice.stornoOfInvoiceID && invoice.dueDate) {
            // An invoice exactly at its due time still reads "fällig". One overdue by less than a
            // full day reads "überfällig" with a day count of zero.
            if (*invoice.dueDate < now) {
                content.dueText = QStringLiteral("überfällig · ") + app::dayCountText(overdueDays(*invoice.dueDate, now));
                content.dueColor = app::Color::brandRed();
            } else {
                content.dueText = QStringLiteral("fällig ") + formatDayMonth(*invoice.dueDate);
            }
        }
    } else if (state == "paid") {
        content.dueText =
            invoice.paidAt ? QStringLiteral("bezahlt ") + formatDayMonth(*invoice.paidAt) : QStringLiteral("bezahlt");
        content.dueColor = app::Color::brandGreen();
    } else if (state == "canceled") {
        content.dueText = QStringLiteral("storniert");
    }

    // Missing quantities count as zero minutes. Meetings are counted once across all lines, so a
    // URN that appears on two lines adds one recap.
    if (lines) {
        int64_t minutes = 0;
        std::set<QString> meetings;
        for (const InvoiceLineRecord& line : *lines) {
            minutes += line.quantityMinutes.value_or(0);
            for (QString& urn : meetingURNs(line))
                meetings.insert(std::move(urn));
        }
        // The hours chip appears only for a positive total; a total of zero or below shows no
        // chip.
        if (minutes > 0)
            content.provenance.push_back({app::Color::brandAmber(), QString::fromStdString(app::formatHours(minutes))
                                                                        + QStringLiteral(" aus Vamo")});
        if (!meetings.empty()) {
            const auto count = static_cast<qsizetype>(meetings.size());
            content.provenance.push_back(
                {app::Color::brandRed(), QStringLiteral("%1 brena-%2")
                                             .arg(count)
                                             .arg(count == 1 ? QStringLiteral("Recap") : QStringLiteral("Recaps"))});
        }
    }
    return content;
}

// The height is the text column or the badge, whichever is taller, plus the top and bottom insets
// and the gap to the next row. The badge height is taken from the paid look whatever the row's
// state, so every row reserves the same badge height.
QSize InvoiceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto content = index.data(ContentRole).value<InvoiceRowContent>();
    qreal height = QFontMetricsF(customerFont()).height() + 3 + QFontMetricsF(numberFont()).height();
    // 3 + 2 equals the 5 px gap above the chips in paint.
    if (!content.provenance.empty()) height += 3 + 2 + capsuleLabelSize(chipLabel(content.provenance.front())).height();
    height = std::max(height, capsuleLabelSize(badgeLabel(BadgeLook::paid)).height());
    return QSize(option.rect.width(), qCeil(height + 2 * rowInsetY + rowGap));
}

void InvoiceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto content = index.data(ContentRole).value<InvoiceRowContent>();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    // The card is inset from both list edges, and trimming rowGap from its bottom leaves a visible
    // gap between cards.
    const QRectF row = QRectF(option.rect).adjusted(listInsetX, 0, -listInsetX, -rowGap);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool selected = option.state & QStyle::State_Selected;
    // Selection wins over hover; a row that is neither gets no card.
    if (selected)
        paintCard(*painter, row, 11, QBrush(app::Color::brandGreenTint()), app::Color::brandLine());
    else if (hovered)
        paintCard(*painter, row, 11, QBrush(app::Color::brandHover()), Qt::transparent);
    // The ring is drawn only when the row has focus in an active window.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active))
        paintFocusRing(*painter, row.adjusted(1, 1, -1, -1), 11);

    const QRectF inner = row.adjusted(rowInsetX, rowInsetY, -rowInsetX, -rowInsetY);
    // Right to left: badge, due text, amount.
    const QRectF badgeBox(inner.right() - badgeWidth, inner.top(), badgeWidth, inner.height());
    // The due column is measured from this row's text, so long due texts move the amount to the
    // left.
    const qreal dueBoxWidth = dueColumnWidth(content.dueText);
    const QRectF dueBox(badgeBox.left() - spacing - dueBoxWidth, inner.top(), dueBoxWidth, inner.height());
    // A long amount (a large sum, a sign) takes the room it needs from the text column.
    const qreal amountBoxWidth =
        std::ceil(std::max(amountWidth, QFontMetricsF(amountFont()).horizontalAdvance(content.amount)));
    const QRectF amountBox(dueBox.left() - spacing - amountBoxWidth, inner.top(), amountBoxWidth, inner.height());

    const CapsuleLabel badge = badgeLabel(badgeLook(content.invoice));
    const QSizeF badgeSize = capsuleLabelSize(badge);
    // The badge is right-aligned in its box and centred vertically.
    paintCapsuleLabel(
        *painter, QPointF(badgeBox.right() - badgeSize.width(), badgeBox.center().y() - badgeSize.height() / 2), badge);

    painter->setFont(dueFont());
    painter->setPen(content.dueColor);
    painter->drawText(dueBox, Qt::AlignRight | Qt::AlignVCenter, content.dueText);

    painter->setFont(amountFont());
    painter->setPen(app::Color::brandInk());
    painter->drawText(amountBox, Qt::AlignRight | Qt::AlignVCenter, content.amount);

    // Text column, vertically centred.
    const qreal customerHeight = QFontMetricsF(customerFont()).height();
    const qreal numberHeight = QFontMetricsF(numberFont()).height();
    const qreal chipHeight =
        content.provenance.empty() ? 0 : capsuleLabelSize(chipLabel(content.provenance.front())).height();
    const qreal columnHeight = customerHeight + 3 + numberHeight + (content.provenance.empty() ? 0 : 5 + chipHeight);
    // Clamped at zero for when the right-hand columns take the whole inner width.
    const qreal textWidth = std::max<qreal>(0, amountBox.left() - spacing - inner.left());
    qreal y = inner.center().y() - columnHeight / 2;

    painter->setFont(customerFont());
    painter->setPen(app::Color::brandInk());
    // Only the customer name is elided, cut at its end to fit the text column.
    const QString customer = QFontMetricsF(customerFont()).elidedText(content.customer, Qt::ElideRight, textWidth);
    painter->drawText(QRectF(inner.left(), y, textWidth, customerHeight), Qt::AlignLeft | Qt::AlignVCenter, customer);
    y += customerHeight + 3;
    painter->setFont(numberFont());
    painter->setPen(app::Color::brandFaint());
    painter->drawText(QRectF(inner.left(), y, textWidth, numberHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      content.numberLine);
    y += numberHeight + 5;
    qreal x = inner.left();
    // Chips go left to right with 6 px between them; they do not wrap and are not limited to
    // textWidth.
    for (const ProvenanceChip& chip : content.provenance) {
        const CapsuleLabel label = chipLabel(chip);
        paintCapsuleLabel(*painter, QPointF(x, y), label);
        x += capsuleLabelSize(label).width() + 6;
    }
    // Pairs with the save above, so the fonts, pens and hints set here do not carry over to the
    // next row.
    painter->restore();
}

} // namespace ledra
