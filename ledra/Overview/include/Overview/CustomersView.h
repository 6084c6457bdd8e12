#pragma once

#include <QWidget>

namespace ledra::app {

class AppModel;

// The customers screen: one card per customer with its unbilled time, the start of
// billing and the billing rule sheet.
class CustomersView : public QWidget {
    Q_OBJECT
public:
    explicit CustomersView(AppModel& model, QWidget* parent = nullptr);

private:
    AppModel& model_;
};

} // namespace ledra::app
