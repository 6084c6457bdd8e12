#pragma once

#include <QWidget>

namespace ledra::app {

class AppModel;

// The start screen: figures, the drafts per customer, the recent invoices and the
// unbilled time; it draws itself from the model and opens the invoice detail sheet.
class OverviewView : public QWidget {
    Q_OBJECT
public:
    explicit OverviewView(AppModel& model, QWidget* parent = nullptr);

private:
    AppModel& model_;
};

} // namespace ledra::app
