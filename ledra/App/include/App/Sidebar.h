// The main window's sidebar: the "ledra" header, one row per navigation item with the
// open-invoice badge, and the settings link at its foot. It folds to a 56 px icon strip
// while the templates item is selected.
#pragma once

#include "App/NavItem.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QPropertyAnimation;

namespace ledra::app {

class AppModel;
class NavRow;

// The badge of a row: the number of open invoices for the invoices row when there are
// any; nothing otherwise.
std::optional<QString> navBadge(NavItem item, const AppModel& model);

// The settings link at the sidebar's foot: the gear symbol and, expanded, "Einstellungen".
class SettingsLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsLink(QWidget* parent = nullptr);
    void setCollapsed(bool collapsed);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Return and Enter open the settings, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool collapsed_ = false;
    bool keyboardFocus_ = false;
};

class Sidebar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int sidebarWidth READ width WRITE setSidebarWidth)
public:
    static constexpr int expandedWidth = 216;
    static constexpr int collapsedWidth = 56;

    // Follows the model: the badge is counted again whenever the finished invoices change.
    explicit Sidebar(AppModel& model, NavItem selection = NavItem::overview, QWidget* parent = nullptr);

    NavItem selection() const { return selection_; }
    // Marks the item's row and folds or unfolds the sidebar (animated over 0.2 s).
    void setSelection(NavItem item);
    // True exactly while the templates item is selected.
    bool isCollapsed() const { return selection_ == NavItem::templates; }

    NavRow* row(NavItem item) const { return rows_.at(item); }
    SettingsLink* settingsLink() const { return settingsLink_; }
    // Whether the width is still moving towards its target.
    bool isAnimating() const;

signals:
    // A row other than the offers row was clicked.
    void itemChosen(NavItem item);
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setSidebarWidth(int width);
    void updateBadges();
    void applyCollapsed(bool animated);

    AppModel& model_;
    NavItem selection_;
    std::map<NavItem, NavRow*> rows_;
    QWidget* header_ = nullptr;
    SettingsLink* settingsLink_ = nullptr;
    QPointer<QPropertyAnimation> animation_;
};

} // namespace ledra::app
