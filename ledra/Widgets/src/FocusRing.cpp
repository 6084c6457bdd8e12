/*
 * Keyboard focus rings drawn by a separate overlay widget laid over the target, so the ring can
 * extend past the target's edges. installFocusRing() creates one overlay per widget as a child of
 * a host, by default the widget's parent, and records it in a dynamic property. The overlay
 * filters the target's and host's events: it appears when the target gains focus by Tab, Backtab
 * or shortcut, hides on the target's focus loss or hide, and follows moves, resizes and layout
 * requests. setFocusRingRefused() turns the ring red through a second property, showsFocusRing()
 * reports its visibility, and clickOnActivationKey() clicks a button on Return or Enter.
 */
#include "Widgets/FocusRing.h"

#include "Widgets/Painters.h"

#include "LedraModel/Brand.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace ledra {
namespace {

constexpr const char* ringProperty = "ledraFocusRing";
constexpr const char* refusedProperty = "ledraFocusRingRefused";
constexpr int ringMargin = 3; // the ring's 2 px line just outside the widget, plus antialiasing

class FocusRingOverlay : public QWidget {
public:
    FocusRingOverlay(QWidget* target, qreal radius, QWidget* host)
        : QWidget(host), target_(target), host_(host), radius_(radius) {
        // Clicks pass through to the target and its neighbours below the ring.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
        target->installEventFilter(this);
        // A host further up than the direct parent is watched too, so its resizes and layout
        // requests also re-place the ring.
        if (host != target->parentWidget()) host->installEventFilter(this);
        // The overlay belongs to the widget: it goes when the widget goes.
        connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // target_ is a QPointer, so it reads null after the target is destroyed and before the
        // deferred deletion of the overlay runs.
        if (!target_) return false;
        switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (watched == target_
                && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                    || reason == Qt::ShortcutFocusReason))
                showRing();
            break;
        }
        case QEvent::FocusOut:
        case QEvent::Hide:
            // Only the target's own focus loss or hide removes the ring; the host's are ignored.
            if (watched == target_) hide();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            // A hidden ring is placed afresh in showRing(), so there is no need to track it
            // meanwhile.
            if (isVisible()) place();
            break;
        default: break;
        }
        // Never consumes events, so the target and host handle them as usual.
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool refused = target_ && target_->property(refusedProperty).toBool();
        paintFocusRing(painter, QRectF(rect()).adjusted(ringMargin, ringMargin, -ringMargin, -ringMargin), radius_,
                       refused ? app::Color::brandRed() : app::Color::brandGreenDark());
    }

private:
    void showRing() {
        place();
        show();
        // Raised above siblings so no later-stacked widget covers the ring.
        raise();
    }

    void place() {
        const QPoint origin = target_->mapTo(host_, QPoint(0, 0));
        // E.g. a 100x30 target at (40,20) in the host gives an overlay at (37,17), 106x36.
        setGeometry(QRect(origin, target_->size()).adjusted(-ringMargin, -ringMargin, ringMargin, ringMargin));
    }

    QPointer<QWidget> target_;
    QWidget* host_;
    qreal radius_;
};

} // namespace

void installFocusRing(QWidget* widget, qreal radius, QWidget* host) {
    if (!widget) return;
    if (!host) host = widget->parentWidget();
    // Without a parent there is nowhere to put the overlay; a second install on the same widget is
    // ignored.
    if (!host || widget->property(ringProperty).isValid()) return;
    auto* overlay = new FocusRingOverlay(widget, radius, host);
    widget->setProperty(ringProperty, QVariant::fromValue(static_cast<QObject*>(overlay)));
}

void setFocusRingRefused(QWidget* widget, bool refused) {
    if (!widget) return;
    widget->setProperty(refusedProperty, refused);
    // Repaints at once so the colour change shows while the ring is visible.
    if (auto* overlay = qobject_cast<QWidget*>(widget->property(ringProperty).value<QObject*>())) overlay->update();
}

bool clickOnActivationKey(QAbstractButton& button, QKeyEvent* event) {
    // Auto-repeat is ignored so holding the key clicks only once; Space is left to the button's
    // default handling.
    if (!event || event->isAutoRepeat() || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter))
        return false;
    // The key is consumed even when the button is disabled.
    if (button.isEnabled()) button.click();
    event->accept();
    return true;
}

bool showsFocusRing(const QWidget* widget) {
    if (!widget) return false;
    const auto* overlay = qobject_cast<QWidget*>(widget->property(ringProperty).value<QObject*>());
    return overlay && overlay->isVisible();
}

} // namespace ledra
