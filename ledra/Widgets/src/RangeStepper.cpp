/*
 * A spin box whose arrows and stepping stay within a fixed range, while showValue() can display a
 * value outside it by temporarily widening the range. The widened range lasts until the user
 * changes the value or steps, when narrow() restores the step range. showing_ keeps showValue's
 * own setValue from triggering that.
 */
#include "Widgets/RangeStepper.h"

#include <algorithm>
#include <cstdint>

namespace ledra {

RangeStepper::RangeStepper(int minimum, int maximum, QWidget* parent)
    : QSpinBox(parent), stepMinimum_(minimum), stepMaximum_(maximum) {
    setRange(minimum, maximum);
    // Any change the user makes (typing included) ends the widened range.
    connect(this, &QSpinBox::valueChanged, this, [this] {
        if (!showing_) narrow();
    });
}

void RangeStepper::showValue(int value) {
    showing_ = true;
    // E.g. step range 1–10 and showValue(25) sets the range to 1–25 so 25 is not clamped.
    setRange(std::min(value, stepMinimum_), std::max(value, stepMaximum_));
    setValue(value);
    showing_ = false;
}

void RangeStepper::narrow() {
    if (minimum() == stepMinimum_ && maximum() == stepMaximum_) return;
    setRange(stepMinimum_, stepMaximum_);
}

void RangeStepper::stepBy(int steps) {
    // A value outside the range steps to the range's nearest end.
    const auto target =
        std::clamp<int64_t>(int64_t{value()} + int64_t{singleStep()} * steps, stepMinimum_, stepMaximum_);
    narrow();
    setValue(static_cast<int>(target));
    selectAll();
}

QAbstractSpinBox::StepEnabled RangeStepper::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    StepEnabled enabled = StepNone;
    // Arrows follow the step range, not a widened range, so a shown value of 25 enables only the
    // down arrow.
    if (value() < stepMaximum_) enabled |= StepUpEnabled;
    if (value() > stepMinimum_) enabled |= StepDownEnabled;
    return enabled;
}

} // namespace ledra
