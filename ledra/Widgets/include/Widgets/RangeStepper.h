#pragma once

#include <QSpinBox>

namespace ledra {

// A spin box whose arrows, wheel, keys and typing move within its step range, and
// which shows a value set by showValue() as it is, also outside that range, until the
// user changes it: then the value comes back within the range. GUI thread only.
class RangeStepper : public QSpinBox {
    Q_OBJECT
public:
    RangeStepper(int minimum, int maximum, QWidget* parent = nullptr);

    // Shows the value unchanged; one outside the step range widens the box's range to
    // hold it until the user's next change.
    void showValue(int value);
    int stepMinimum() const { return stepMinimum_; }
    int stepMaximum() const { return stepMaximum_; }

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    void narrow();

    int stepMinimum_;
    int stepMaximum_;
    bool showing_ = false;
};

} // namespace ledra
