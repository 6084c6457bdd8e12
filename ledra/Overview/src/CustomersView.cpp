#include "Overview/CustomersView.h"

namespace ledra::app {

CustomersView::CustomersView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("CustomersView"));
}

} // namespace ledra::app
