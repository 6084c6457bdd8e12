/*
 * The invoices screen: a header with a subtitle and a refresh button, three summary figures, a
 * month summary with filter chips, an error banner, and the invoice list or an empty text. Each
 * model change signal it listens to runs redraw. redraw rebuilds every text and replaces the list
 * rows with the current filter's invoices, keeping the focused row on its invoice. Clicking or
 * activating a row selects that invoice and opens a window-modal detail sheet, and finishing the
 * sheet clears the selection again. A deep link selects an invoice by its id once any open sheet
 * has committed its edits, and the model's deep-link id is cleared whenever one was set.
 */
#include "Invoices/InvoicesView.h"

#include "Invoices/ElidedText.h"
#include "Invoices/FilterChip.h"
#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoicesTexts.h"
#include "Invoices/InvoiceRow.h"
#include "Invoices/MiniStat.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/DateTexts.h"
#include "LedraModel/Formatters.h"
#include "LedraSarvo/InvoiceListSorter.h"
#include "Widgets/BrandButton.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/Theme.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace ledra {

// The rows of the list: one InvoiceRowContent per listed invoice.
class InvoiceListItems : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A full reset: the view's current index becomes invalid, so redraw records the focused
    // invoice before calling this.
    void setRows(std::vector<InvoiceRowContent> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<InvoiceRowContent>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // An index past the end returns an empty variant rather than reading outside rows_.
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
        const InvoiceRowContent& row = rows_[static_cast<size_t>(index.row())];
        switch (role) {
        case InvoiceRowDelegate::ContentRole: return QVariant::fromValue(row);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // Screen readers get the row's four visible texts in reading order, joined by commas.
            return QStringList{row.customer, row.numberLine, row.amount, row.dueText}.join(QStringLiteral(", "));
        default: return {};
        }
    }

private:
    std::vector<InvoiceRowContent> rows_;
};

namespace {

// The colour is set through the palette's WindowText role, which QLabel uses for its text.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

QString invoiceFilterLabel(InvoiceFilter filter) {
    switch (filter) {
    case InvoiceFilter::all: return QStringLiteral("Alle");
    case InvoiceFilter::drafts: return QStringLiteral("Entwürfe");
    case InvoiceFilter::open: return QStringLiteral("Offen");
    case InvoiceFilter::paid: return QStringLiteral("Bezahlt");
    case InvoiceFilter::canceled: return QStringLiteral("Storniert");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

// Only "all" is sorted, by InvoiceListSorter using now; the other filters keep the model's order.
// "canceled" also takes storno invoices in any state, so a paid storno invoice is listed under
// both paid and canceled.
std::vector<InvoiceRecord> filteredInvoices(const app::AppModel& model, InvoiceFilter filter, TimePoint now) {
    std::vector<InvoiceRecord> result;
    switch (filter) {
    case InvoiceFilter::all: {
        std::vector<InvoiceRecord> all = model.drafts();
        all.insert(all.end(), model.finishedInvoices().begin(), model.finishedInvoices().end());
        return InvoiceListSorter::sorted(all, now);
    }
    case InvoiceFilter::drafts: return model.drafts();
    case InvoiceFilter::open: return model.openInvoices();
    case InvoiceFilter::paid:
        for (const InvoiceRecord& invoice : model.finishedInvoices())
            if (invoice.state == "paid") result.push_back(invoice);
        return result;
    case InvoiceFilter::canceled:
        for (const InvoiceRecord& invoice : model.finishedInvoices())
            if (invoice.state == "canceled" || invoice.stornoOfInvoiceID) result.push_back(invoice);
        return result;
    }
    return result;
}

// Example: 0 gives "Keine", 1 gives the singular, and 3 gives "3 Rechnungen".
QString countText(size_t count) {
    if (count == 0) return QStringLiteral("Keine");
    if (count == 1) return QStringLiteral("1 Rechnung");
    return QStringLiteral("%1 Rechnungen").arg(count);
}

// Collects the distinct full German month names of all issue dates, across years, ordered by text
// rather than by calendar. For example, October and December give "Dezember – Oktober". The result
// is "Alle" when no invoice has an issue date.
QString monthSummary(const app::AppModel& model) {
    const QLocale german(QLocale::German, QLocale::Germany);
    std::set<QString> names; // QString's operator< compares UTF-16 code units: plain text order
    for (const auto* list : {&model.drafts(), &model.finishedInvoices()}) {
        for (const InvoiceRecord& invoice : *list) {
            if (invoice.issueDate)
                names.insert(german.toString(app::localDateTime(*invoice.issueDate).date(), QStringLiteral("MMMM")));
        }
    }
    if (names.empty()) return QStringLiteral("Alle");
    return QStringList(names.begin(), names.end()).join(QStringLiteral(" – "));
}

// The current local year, followed by at most the first two organization names; just the year when
// there are none, or when the names join to an empty text.
QString headerSubtitle(const app::AppModel& model, TimePoint now) {
    const QString year = QString::number(app::localDateTime(now).date().year());
    QStringList names;
    for (size_t i = 0; i < model.organizations().size() && i < 2; ++i)
        names << QString::fromStdString(model.organizations()[i].name);
    const QString joined = names.join(QStringLiteral(", "));
    return joined.isEmpty() ? year : year + QStringLiteral(" · ") + joined;
}

InvoicesView::InvoicesView(app::AppModel& model, const Clock* clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock) {
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, app::Color::brandBackground());
    setPalette(background);
    setAccessibleName(QStringLiteral("Rechnungen"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: title and subtitle, the refresh button.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(26, 22, 26, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(makeLabel(QStringLiteral("Rechnungen"), textFont(24, QFont::Bold), app::Color::brandInk(), this));
    subtitle_ = makeLabel(QString(), textFont(13, QFont::Light), app::Color::brandMuted(), this);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch(1);
    BrandButton::Metrics metrics{.fontSize = 13.5,
                                 .fontWeight = QFont::Bold,
                                 .horizontalInset = 16,
                                 .verticalInset = 10,
                                 .cornerRadius = 11,
                                 .symbolSize = 13,
                                 .symbolSpacing = 8};
    refreshButton_ = new BrandButton(QStringLiteral("Entwürfe aktualisieren"), QStringLiteral("plus"), metrics, this);
    refreshButton_->setToolTip(QStringLiteral("Entwürfe aus unabgerechneten Vamo-Zeiten erzeugen/aktualisieren"));
    // The refresh task's result is dropped, and refreshRequested is emitted straight away, before
    // the refresh finishes.
    connect(refreshButton_, &QAbstractButton::clicked, this, [this] {
        // Each press starts a refresh of its own; the model publishes the new lists.
        QCoro::connect(model_.refresh(), this, [] {});
        emit refreshRequested();
    });
    header->addWidget(refreshButton_, 0, Qt::AlignTop);
    column->addLayout(header);

    // Figures.
    auto* figures = new QHBoxLayout;
    figures->setContentsMargins(26, 18, 26, 0);
    figures->setSpacing(12);
    // Values and counts stay blank here; redraw fills them in.
    figures_[0] = new MiniStat({.label = QStringLiteral("Offen"), .dotColor = app::Color::brandAmber()}, this);
    figures_[1] = new MiniStat({.label = QStringLiteral("Überfällig"), .dotColor = app::Color::brandRed()}, this);
    figures_[2] = new MiniStat({.label = QStringLiteral("Ledra dieses Jahr"),
                                .dotColor = app::Color::brandGreen(),
                                .sub = QStringLiteral("Bezahlt"),
                                .earned = true},
                               this);
    for (MiniStat* figure : figures_)
        figures->addWidget(figure, 1);
    column->addLayout(figures);

    // Filter row.
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(26, 22, 26, 10);
    // The summary takes the room the chips leave and is cut with "…" where it needs more:
    // it never widens the screen.
    monthSummary_ = new ElidedText(1, this);
    monthSummary_->setFont(textFont(14, QFont::DemiBold));
    QPalette summaryPalette = monthSummary_->palette();
    summaryPalette.setColor(QPalette::WindowText, app::Color::brandInkSecondary());
    monthSummary_->setPalette(summaryPalette);
    monthSummary_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    filterRow->addWidget(monthSummary_, 1);
    filterRow->addSpacing(12);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(6 - 4); // the chips keep 2 px each for their focus ring
    for (size_t i = 0; i < allInvoiceFilters.size(); ++i) {
        const InvoiceFilter filter = allInvoiceFilters[i];
        // Only the current filter's chip starts on; redraw keeps all five in step with filter_.
        chips_[i] = new FilterChip(invoiceFilterLabel(filter), filter == filter_, this);
        connect(chips_[i], &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
        chipRow->addWidget(chips_[i]);
    }
    filterRow->addLayout(chipRow);
    column->addLayout(filterRow);

    // Failure banner, above the list.
    banner_ = new ErrorBanner(this);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(26, 0, 26, 10);
    bannerRow->addWidget(banner_);
    column->addLayout(bannerRow);
    // Dismissing the banner clears the model's error rather than only hiding the banner.
    connect(banner_, &ErrorBanner::dismissed, this, [this] { model_.setLastError(std::nullopt); });

    // The list, or "Keine Rechnungen".
    stack_ = new QStackedWidget(this);
    items_ = new InvoiceListItems(this);
    // The list is page 0 of the stack and the empty text page 1; redraw and showsEmptyText rely on
    // that order.
    list_ = new QListView(stack_);
    list_->setModel(items_);
    list_->setItemDelegate(new InvoiceRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    // A long list shows where it stands: the scroll bar whenever there is more to scroll.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMouseTracking(true);
    // Hover attribute and mouse tracking together let the delegate see State_MouseOver and draw
    // the hover card.
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // Rows with chips are taller, so the list must ask each row for its own height.
    list_->setUniformItemSizes(false);
    list_->setAccessibleName(QStringLiteral("Rechnungsliste"));
    // A single click anywhere on a row opens it; so do a double click and Enter.
    const auto open = [this](const QModelIndex& index) {
        // Guards against an index left over from before the rows were replaced.
        if (index.isValid() && index.row() < items_->rowCount())
            selectInvoice(items_->rows()[static_cast<size_t>(index.row())].invoice);
    };
    connect(list_, &QListView::clicked, this, open);
    // A double click can send both signals; selectInvoice ignores the repeat for the sheet already
    // open.
    connect(list_, &QListView::activated, this, open);
    stack_->addWidget(list_);

    auto* empty = new QWidget(stack_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 40, 0, 40);
    auto* emptyText = makeLabel(QStringLiteral("Keine Rechnungen"), textFont(14), app::Color::brandMuted(), empty);
    emptyText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty);
    auto* listRow = new QVBoxLayout;
    listRow->setContentsMargins(0, 0, 0, 14);
    listRow->addWidget(stack_, 1);
    column->addLayout(listRow, 1);

    // Each of these five signals rebuilds the whole screen from the model.
    for (auto changed :
         {&app::AppModel::draftsChanged, &app::AppModel::finishedInvoicesChanged, &app::AppModel::organizationsChanged,
          &app::AppModel::linesByInvoiceChanged, &app::AppModel::lastErrorChanged})
        connect(&model_, changed, this, &InvoicesView::redraw);
    // Only changes while the screen exists count; an id already present is left alone.
    connect(&model_, &app::AppModel::deepLinkInvoiceIDChanged, this,
            [this] { handleDeepLink(model_.deepLinkInvoiceID()); });

    // Fills every text and row before the screen is first shown.
    redraw();
}

InvoicesView::~InvoicesView() = default;

// With no clock given, the system clock is used.
TimePoint InvoicesView::now() const { return clock_ ? clock_->now() : std::chrono::system_clock::now(); }

void InvoicesView::setFilter(InvoiceFilter filter) {
    filter_ = filter;
    // Each filter's list starts at its first row, whatever the last one showed.
    list_->selectionModel()->clearCurrentIndex();
    redraw();
    list_->scrollToTop();
}

void InvoicesView::selectInvoice(const InvoiceRecord& invoice) {
    // The sheet of this invoice is open already (the second click of a double click).
    if (detailSheet_ && selectedInvoice_ && selectedInvoice_->id == invoice.id) return;
    selectedInvoice_ = invoice;
    presentDetailSheet();
    // Emitted after the sheet is open, so listeners see the new sheet through detailSheet.
    emit selectedInvoiceChanged();
}

void InvoicesView::clearSelection() {
    // Does nothing, and emits nothing, when no invoice is selected.
    if (!selectedInvoice_) return;
    selectedInvoice_.reset();
    presentDetailSheet();
    emit selectedInvoiceChanged();
}

InvoiceDetailSheet* InvoicesView::detailSheet() const { return detailSheet_; }

void InvoicesView::presentDetailSheet() {
    // A sheet is made for one invoice: a new selection replaces it.
    if (InvoiceDetailSheet* old = detailSheet_) {
        // Cleared before close, and the old sheet is disconnected, so its finished handler cannot
        // clear the selection that is replacing it.
        detailSheet_ = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    // After clearSelection there is no invoice, so the old sheet is closed and no new one is made.
    if (!selectedInvoice_) return;
    auto* sheet = new InvoiceDetailSheet(model_, *selectedInvoice_, this);
    // Window-modal: it blocks input to this window, while open() returns at once instead of
    // running its own event loop.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(820, 560);
    // Only the current sheet's finish counts. Clearing detailSheet_ first means clearSelection's
    // presentDetailSheet finds no sheet to close and, with no selection left, makes no new one.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (detailSheet_ != sheet) return;
        detailSheet_ = nullptr;
        sheet->deleteLater();
        clearSelection();
    });
    detailSheet_ = sheet;
    sheet->open();
}

// Returns true only when an invoice with that id was found and selected; without an id, nothing
// happens and the model is left unchanged.
bool InvoicesView::handleDeepLink(const std::optional<QString>& invoiceID) {
    if (!invoiceID) return false;
    const std::string id = invoiceID->toStdString();
    // An open sheet's typed line text is committed first, as Return does; when a number
    // of it cannot be read, the sheet stays and comes forward, the field marked and the
    // reason in its banner, so nothing typed is lost.
    if (detailSheet_ && !detailSheet_->commitOpenEditsOrSayWhy(InvoicesTexts::linkStoppedForRefusedInput())) {
        detailSheet_->raise();
        detailSheet_->activateWindow();
        // The link is dropped even when the edits are refused, so it is not tried again later.
        model_.setDeepLinkInvoiceID(std::nullopt);
        return false;
    }
    bool found = false;
    // Searches drafts first, then finished invoices, and takes the first match.
    for (const auto* list : {&model_.drafts(), &model_.finishedInvoices()}) {
        const auto match = std::find_if(list->begin(), list->end(), [&](const InvoiceRecord& r) { return r.id == id; });
        if (match != list->end()) {
            selectInvoice(*match);
            found = true;
            break;
        }
    }
    model_.setDeepLinkInvoiceID(std::nullopt);
    return found;
}

QString InvoicesView::subtitleText() const { return subtitle_->text(); }

QString InvoicesView::monthSummaryText() const { return monthSummary_->text(); }

// The first line the label actually shows, or an empty text when it shows none.
QString InvoicesView::shownMonthSummary() const { return monthSummary_->shownLines().value(0); }

QWidget* InvoicesView::monthSummaryLabel() const { return monthSummary_; }

bool InvoicesView::showsEmptyText() const { return stack_->currentIndex() == 1; }

// Copies the invoices in the order they are listed.
std::vector<InvoiceRecord> InvoicesView::listedInvoices() const {
    std::vector<InvoiceRecord> invoices;
    for (const InvoiceRowContent& row : items_->rows())
        invoices.push_back(row.invoice);
    return invoices;
}

void InvoicesView::redraw() {
    // One time point for the whole redraw, so the subtitle year, the filter sort and every row's
    // overdue check agree.
    const TimePoint current = now();
    subtitle_->setText(headerSubtitle(model_, current));

    figures_[0]->setFields({.label = QStringLiteral("Offen"),
                            .dotColor = app::Color::brandAmber(),
                            .value = QString::fromStdString(model_.openTotals().text()),
                            .sub = countText(model_.openInvoiceCount())});
    figures_[1]->setFields({.label = QStringLiteral("Überfällig"),
                            .dotColor = app::Color::brandRed(),
                            .value = QString::fromStdString(model_.overdueTotals().text()),
                            .sub = countText(model_.overdueInvoiceCount())});
    figures_[2]->setFields({.label = QStringLiteral("Ledra dieses Jahr"),
                            .dotColor = app::Color::brandGreen(),
                            .value = QString::fromStdString(model_.paidThisYearTotals().text()),
                            .sub = QStringLiteral("Bezahlt"),
                            .earned = true});

    monthSummary_->setText(monthSummary(model_));
    for (size_t i = 0; i < chips_.size(); ++i)
        chips_[i]->setOn(allInvoiceFilters[i] == filter_);

    // With no error, the banner gets an empty message.
    banner_->setMessage(model_.lastError().value_or(QString()));

    std::vector<InvoiceRowContent> rows;
    const auto& linesByInvoice = model_.linesByInvoice();
    for (const InvoiceRecord& invoice : filteredInvoices(model_, filter_, current)) {
        const auto lines = linesByInvoice.find(invoice.id);
        // An invoice with no entry in linesByInvoice gets null lines and so no provenance chips;
        // the customer text is the organization name the model looks up for the invoice's orgURN.
        rows.push_back(invoiceRowContent(invoice, lines == linesByInvoice.end() ? nullptr : &lines->second,
                                         model_.orgName(QString::fromStdString(invoice.orgURN)), current));
    }
    const bool empty = rows.empty();
    // New rows: the focused row stays on its invoice (else the first row), so a
    // keyboard user never loses the focused row while the model publishes.
    std::optional<std::string> currentID;
    // Read before setRows, whose reset invalidates the current index.
    if (const QModelIndex focused = list_->currentIndex();
        focused.isValid() && focused.row() < static_cast<int>(items_->rows().size()))
        currentID = items_->rows()[static_cast<size_t>(focused.row())].invoice.id;
    items_->setRows(std::move(rows));
    // The new rows are laid out now, not when the list next paints: until then the scroll
    // bar would keep the last list's range and place, and a thumb drawn meanwhile would
    // not match the rows shown.
    list_->doItemsLayout();
    stack_->setCurrentIndex(empty ? 1 : 0);
    // A current row is set only when there was one before or the list has focus. If the previous
    // invoice has gone, the first row is used. NoUpdate moves the current index without changing
    // the selection. Example: the focused invoice was at row 4 and is now at row 2, so row 2
    // becomes current.
    if (!empty && (currentID || list_->hasFocus())) {
        int row = 0;
        // The loop does not stop at a match, so if an id appears twice, the last row with it wins.
        for (size_t i = 0; currentID && i < items_->rows().size(); ++i)
            if (items_->rows()[i].invoice.id == *currentID) row = static_cast<int>(i);
        list_->selectionModel()->setCurrentIndex(items_->index(row, 0), QItemSelectionModel::NoUpdate);
    }
}

} // namespace ledra
