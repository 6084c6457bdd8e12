/*
 * Draws the navigation sidebar: a brand header, one NavRow per navigation item, a divider and a
 * settings link, each with an expanded and a collapsed look. Rows are kept in rows_ by item. A row
 * click becomes itemChosen only when the item is selectable. Badges follow the model's
 * finished-invoice changes. setSelection compares isCollapsed before and after the change, and
 * only a difference relays the children and animates the width through the "sidebarWidth"
 * property.
 */
#include "App/Sidebar.h"

#include "App/AppTexts.h"
#include "App/NavRow.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Icons.h"
#include "Widgets/Painters.h"
#include "Widgets/Theme.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace ledra::app {

namespace {

// The header: "ledra" with a green full stop, or only a larger green dot when collapsed.
class SidebarHeader : public QWidget {
public:
    explicit SidebarHeader(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(AppTexts::brandName());
    }
    void setCollapsed(bool collapsed) {
        collapsed_ = collapsed;
        update();
    }
    // The height is one line of the 21-point bold font plus 26 pixels. The width of 40 is only
    // preferred, since the policy expands.
    QSize sizeHint() const override { return QSize(40, int(QFontMetricsF(textFont(21, QFont::Bold)).height() + 26)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont font = textFont(21, QFont::Bold);
        const QFontMetricsF metrics(font);
        const qreal lineHeight = metrics.height();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Color::brandGreen());
        if (collapsed_) {
            // Collapsed, a 7-pixel dot is centred horizontally and on the text line's middle; at a
            // width of 40 its box starts at x 16.5.
            painter.drawEllipse(QRectF(width() / 2.0 - 3.5, lineHeight / 2 - 3.5, 7, 7));
            return;
        }
        // The baseline at the ascent puts the text's top at the widget's top edge.
        const qreal baseline = metrics.ascent();
        painter.setFont(font);
        painter.setPen(Color::brandInk());
        painter.drawText(QPointF(8, baseline), AppTexts::brandName());
        // The dot sits one pixel after the word, and its 4-pixel box ends on the baseline, so it
        // reads as a full stop. The brush is still the green set above.
        const qreal x = 8 + metrics.horizontalAdvance(AppTexts::brandName()) + 1;
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(x, baseline - 4, 4, 4));
    }

private:
    bool collapsed_ = false;
};

bool isKeyboardReason(Qt::FocusReason reason) {
    // Only Tab, Backtab and shortcut focus count, so clicks and programmatic focus show no ring.
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

std::optional<QString> navBadge(NavItem item, const AppModel& model) {
    // Only invoices gets a badge, and only for a positive count. For example, 3 open invoices give
    // "3", while 0 gives no badge at all.
    if (item != NavItem::invoices) return std::nullopt;
    const size_t open = model.openInvoiceCount();
    if (open == 0) return std::nullopt;
    return QString::number(open);
}

// ---------------------------------------------------------------- settings link

SettingsLink::SettingsLink(QWidget* parent) : QAbstractButton(parent) {
    setText(AppTexts::settingsTitle());
    setToolTip(AppTexts::settingsTitle());
    setAccessibleName(AppTexts::settingsTitle());
    // Hover attribute makes enter and leave repaint, which the underMouse highlight in paintEvent
    // relies on.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsLink::setCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    update();
}

QSize SettingsLink::sizeHint() const { return QSize(collapsed_ ? 40 : 188, 35); }

void SettingsLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (underMouse())
        paintShape(painter, continuousRoundedRect(box.adjusted(1, 1, -1, -1), 9), QBrush(Color::brandHover()),
                   Qt::transparent);
    const QRectF content = box.adjusted(10, 9, -10, -9);
    const qreal midY = content.center().y();
    // Collapsed, the 15-pixel symbol frame is centred on the box; expanded, it starts 10 pixels
    // in.
    const qreal frameLeft = collapsed_ ? box.center().x() - 7.5 : content.left();
    paintSymbol(painter, QRectF(frameLeft + 1, midY - 6.5, 13, 13), QStringLiteral("gearshape"), Color::brandMuted());
    if (!collapsed_) {
        painter.setFont(textFont(13.5));
        painter.setPen(Color::brandMuted());
        // The label starts 25 pixels after the frame, clearing the 13-pixel symbol plus a gap.
        painter.drawText(QRectF(frameLeft + 25, content.top(), content.right() - frameLeft - 25, content.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    // Focus alone is not enough; a click that focuses the link draws no ring.
    if (hasFocus() && keyboardFocus_) paintFocusRing(painter, box.adjusted(2, 2, -2, -2), 7);
}

void SettingsLink::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = isKeyboardReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void SettingsLink::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void SettingsLink::keyPressEvent(QKeyEvent* event) {
    // Activation keys click through clickOnActivationKey; other keys get the button's own
    // handling.
    if (!clickOnActivationKey(*this, event)) QAbstractButton::keyPressEvent(event);
}

// ---------------------------------------------------------------- sidebar

Sidebar::Sidebar(AppModel& model, NavItem selection, QWidget* parent)
    : QWidget(parent), model_(model), selection_(selection) {
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    auto* header = new SidebarHeader(this);
    // Stored as a plain widget; applyCollapsed casts it back, which holds only because it is
    // always a SidebarHeader.
    header_ = header;
    layout->addWidget(header);

    auto* rowsLayout = new QVBoxLayout;
    rowsLayout->setSpacing(2);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    for (NavItem item : allNavItems) {
        auto* row = new NavRow(
            item,
            [this, item] {
                // Clicks on non-selectable items are swallowed without a signal.
                if (!isSelectable(item)) return;
                emit itemChosen(item);
            },
            this);
        rows_.emplace(item, row);
        rowsLayout->addWidget(row);
    }
    layout->addLayout(rowsLayout);
    layout->addStretch(1);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Color::brandLine());
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);
    layout->addSpacing(8);

    settingsLink_ = new SettingsLink(this);
    connect(settingsLink_, &QAbstractButton::clicked, this, &Sidebar::settingsRequested);
    layout->addWidget(settingsLink_);

    connect(&model_, &AppModel::finishedInvoicesChanged, this, &Sidebar::updateBadges);
    // Badges are filled once now, then on each change of the model's finished invoices.
    updateBadges();
    for (auto& [item, row] : rows_)
        row->setOn(item == selection_);
    // The first layout is applied without animation, so the sidebar starts at its final width.
    applyCollapsed(false);
}

bool Sidebar::isAnimating() const { return animation_ && animation_->state() == QAbstractAnimation::Running; }

void Sidebar::setSelection(NavItem item) {
    // Choosing the current item again changes nothing.
    if (item == selection_) return;
    const bool wasCollapsed = isCollapsed();
    selection_ = item;
    for (auto& [rowItem, row] : rows_)
        row->setOn(rowItem == selection_);
    // A selection that leaves the collapsed state unchanged only toggles the rows, without any
    // resizing.
    if (wasCollapsed != isCollapsed()) applyCollapsed(true);
}

void Sidebar::setSidebarWidth(int width) { setFixedWidth(width); }

void Sidebar::updateBadges() {
    for (auto& [item, row] : rows_)
        row->setBadge(navBadge(item, model_));
}

void Sidebar::applyCollapsed(bool animated) {
    const bool collapsed = isCollapsed();
    const int side = collapsed ? 8 : 14;
    // The right margin is one pixel wider to clear the line paintEvent draws at the right edge.
    layout()->setContentsMargins(side, 18, side + 1, 18); // + the trailing line
    static_cast<SidebarHeader*>(header_)->setCollapsed(collapsed);
    for (auto& [item, row] : rows_)
        row->setCollapsed(collapsed);
    settingsLink_->setCollapsed(collapsed);

    const int target = collapsed ? collapsedWidth : expandedWidth;
    // A running animation is stopped so only one drives the width at a time.
    if (animation_) animation_->stop();
    if (!animated) {
        setFixedWidth(target);
        return;
    }
    auto* animation = new QPropertyAnimation(this, "sidebarWidth", this);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    // Control points (0.42, 0) and (0.58, 1) give an ease-in-out curve. Starting from the current
    // width lets an interrupted resize continue without a jump.
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation->setEasingCurve(easeInOut);
    animation->setDuration(200);
    animation->setStartValue(width());
    animation->setEndValue(target);
    animation_ = animation;
    // DeleteWhenStopped frees the animation once it finishes or is stopped.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::brandSunken());
    // The 1-pixel line at x = width − 1 is drawn over the sunken fill.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), Color::brandLine());
}

} // namespace ledra::app
