#pragma once

#include <QtGlobal>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace ledra {

// Gives a widget that paints no focus ring of its own (line edits, combo boxes, tool and
// push buttons) the kit's focus ring (paintFocusRing) while it has focus from the
// keyboard (Tab, Backtab or a shortcut); focus by a click shows none. The ring lives in
// a small overlay on `host` (the widget's parent when null), an ancestor with room
// around the widget, stacked on top and transparent for the mouse; it follows the
// widget's geometry and goes with the widget. radius: the corner radius of the widget's
// shape, in px. GUI thread only.
void installFocusRing(QWidget* widget, qreal radius, QWidget* host = nullptr);

// While refused is true the widget holds a value that was refused: its ring is drawn in
// the brand red instead of green, so focus does not hide the refusal.
void setFocusRingRefused(QWidget* widget, bool refused);

// Return and Enter (not repeated) choose the focused button of the kit, as Space and a
// click do: clicks an enabled button and takes the key; false for every other key.
bool clickOnActivationKey(QAbstractButton& button, QKeyEvent* event);

// True while the ring installed on the widget is shown.
bool showsFocusRing(const QWidget* widget);

} // namespace ledra
