/*
 * Gives each NavItem a stable raw value, a German title and a symbol name, and names offers the
 * only item that cannot be chosen. navItemFromRawValue is the inverse of rawValue.
 */
#include "App/NavItem.h"

namespace ledra::app {

QString rawValue(NavItem item) {
    switch (item) {
    case NavItem::overview: return QStringLiteral("overview");
    case NavItem::offers: return QStringLiteral("offers");
    case NavItem::invoices: return QStringLiteral("invoices");
    case NavItem::customers: return QStringLiteral("customers");
    case NavItem::templates: return QStringLiteral("templates");
    }
    // Reached only for a value outside the enum's cases.
    return {};
}

std::optional<NavItem> navItemFromRawValue(const QString& raw) {
    // An exact, case-sensitive match against each item's raw value; an unknown string gives
    // nullopt.
    for (NavItem item : allNavItems)
        if (rawValue(item) == raw) return item;
    return std::nullopt;
}

QString title(NavItem item) {
    switch (item) {
    case NavItem::overview: return QStringLiteral("Übersicht");
    case NavItem::offers: return QStringLiteral("Angebote");
    case NavItem::invoices: return QStringLiteral("Rechnungen");
    case NavItem::customers: return QStringLiteral("Kunden");
    case NavItem::templates: return QStringLiteral("Vorlagen");
    }
    return {};
}

// The names that NavRow passes to paintSymbol.
QString systemImage(NavItem item) {
    switch (item) {
    case NavItem::overview: return QStringLiteral("square.grid.2x2");
    case NavItem::offers: return QStringLiteral("doc");
    case NavItem::invoices: return QStringLiteral("doc.text");
    case NavItem::customers: return QStringLiteral("person.2");
    case NavItem::templates: return QStringLiteral("doc.richtext");
    }
    return {};
}

bool isSelectable(NavItem item) { return item != NavItem::offers; }

} // namespace ledra::app
