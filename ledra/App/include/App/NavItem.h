// The main window's navigation items, in the sidebar's order.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace ledra::app {

enum class NavItem { overview, offers, invoices, customers, templates };

inline constexpr std::array<NavItem, 5> allNavItems = {NavItem::overview, NavItem::offers, NavItem::invoices,
                                                       NavItem::customers, NavItem::templates};

// "overview", "offers", "invoices", "customers", "templates".
QString rawValue(NavItem item);
// The item whose raw value is exactly the text; nothing for any other text.
std::optional<NavItem> navItemFromRawValue(const QString& raw);
// "Übersicht", "Angebote", "Rechnungen", "Kunden", "Vorlagen".
QString title(NavItem item);
// The symbol name of the item's icon.
QString systemImage(NavItem item);
// False only for the offers item, which is not built yet.
bool isSelectable(NavItem item);

} // namespace ledra::app
