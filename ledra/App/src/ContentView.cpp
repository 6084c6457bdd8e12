/*
 * Fills a main window's content: a sidebar on the left and one detail screen on the right, chosen
 * by selection_. When the sidebar's itemChosen fires, setSelection builds the new screen with
 * makeDetail, swaps it into the layout, deletes the old one and passes the change on through
 * selectionChanged. event emits cameOnScreen once, after the first paint.
 */
#include "App/ContentView.h"

#include "App/OffersPlaceholderView.h"
#include "App/Sidebar.h"
#include "Invoices/InvoicesView.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Overview/CustomersView.h"
#include "Overview/OverviewView.h"
#include "TemplateEditor/TemplatesView.h"

#include <QEvent>
#include <QHBoxLayout>

namespace ledra::app {

ContentView::ContentView(AppModel& model, UpdaterController& updater, TemplateSettings& templateSettings,
                         QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater), templateSettings_(templateSettings) {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    setPalette(background);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new Sidebar(model_, selection_, this);
    layout->addWidget(sidebar_);
    detail_ = makeDetail(selection_);
    // Stretch 1 gives the detail screen all the extra width; the sidebar keeps its own size.
    layout->addWidget(detail_, 1);

    connect(sidebar_, &Sidebar::itemChosen, this, &ContentView::setSelection);
    connect(sidebar_, &Sidebar::settingsRequested, this, &ContentView::settingsRequested);
    setMinimumSize(standardMinimumWidth, standardMinimumHeight);
}

void ContentView::setSelection(NavItem item) {
    // Offers can never be chosen, and choosing the current item again does not rebuild its screen.
    if (!isSelectable(item) || item == selection_) return;
    selection_ = item;
    sidebar_->setSelection(item);
    // Only the templates screen raises the minimum width; every other screen uses the standard
    // one.
    setMinimumSize(item == NavItem::templates ? templatesMinimumWidth : standardMinimumWidth, standardMinimumHeight);

    QWidget* next = makeDetail(item);
    // The layout hands back the item that held the old screen; it is ours to delete.
    delete layout()->replaceWidget(detail_, next);
    // The new screen gets stretch 1, like the first one.
    static_cast<QHBoxLayout*>(layout())->setStretchFactor(next, 1);
    // Each change deletes the old screen, so a screen's state is lost and rebuilt whenever the
    // user returns to it.
    delete detail_;
    detail_ = next;
    // A child added to a visible parent stays hidden until it is shown. Before the view is
    // visible, showing the view shows the child as well.
    if (isVisible()) detail_->show();
    emit selectionChanged(item);
}

// Every screen is parented to this view. Its object name is the item's raw value, for example
// "invoices".
QWidget* ContentView::makeDetail(NavItem item) {
    QWidget* screen = nullptr;
    switch (item) {
    case NavItem::overview: screen = new OverviewView(model_, this); break;
    case NavItem::offers: screen = new OffersPlaceholderView(this); break;
    case NavItem::invoices: screen = new InvoicesView(model_, nullptr, this); break;
    case NavItem::customers: screen = new CustomersView(model_, this); break;
    case NavItem::templates: screen = new TemplatesView(model_, templateSettings_, this); break;
    }
    screen->setObjectName(rawValue(item));
    screen->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return screen;
}

// The base class paints first, so cameOnScreen follows a finished frame; shown_ limits it to one
// emission.
bool ContentView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !shown_) {
        shown_ = true;
        emit cameOnScreen();
    }
    return handled;
}

} // namespace ledra::app
