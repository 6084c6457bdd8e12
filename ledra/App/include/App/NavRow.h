// One row of the sidebar: the item's symbol and title (with the "bald" tag of the offers
// item and the badge), or, collapsed, only the symbol with a dot for the badge.
#pragma once

#include "App/NavItem.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace ledra::app {

class NavRow : public QAbstractButton {
    Q_OBJECT
public:
    // Runs `action` when clicked; the offers row is disabled.
    NavRow(NavItem item, std::function<void()> action, QWidget* parent = nullptr);

    NavItem item() const { return item_; }
    bool isOn() const { return isOn_; }
    void setOn(bool on);
    const std::optional<QString>& badge() const { return badge_; }
    void setBadge(const std::optional<QString>& badge);
    bool isCollapsed() const { return collapsed_; }
    void setCollapsed(bool collapsed);

    // The colour of the symbol and the title: green or ink when on, else faint for
    // the offers row and muted for the others.
    QColor symbolColor() const;
    QColor titleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Return and Enter choose the row, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paintExpanded(QPainter& painter, const QRectF& box);
    void paintCollapsed(QPainter& painter, const QRectF& box);

    NavItem item_;
    std::function<void()> action_;
    bool isOn_ = false;
    std::optional<QString> badge_;
    bool collapsed_ = false;
    bool keyboardFocus_ = false;
};

} // namespace ledra::app
