#include "Overview/OverviewView.h"

namespace ledra::app {

OverviewView::OverviewView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("OverviewView"));
}

} // namespace ledra::app
