/*
 * Builds the customer page: a grid with one card per organization in the model. Each card shows
 * unbilled time and amounts, draft and project counts, and a footer action that either opens the
 * existing draft or asks for a new one. CustomersView::redraw rebuilds the grid whenever the model
 * reports changed organizations, drafts, unbilled summary or engagement counts, and it reuses
 * cards by organization id so an open billing rule sheet survives. Card signals flow back to the
 * view: a draft selection opens an InvoiceDetailSheet, and a creation request runs a model refresh
 * in a coroutine while the card shows a busy state.
 */
#include "Overview/CustomersView.h"

#include "Invoices/InvoiceDetailSheet.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/Formatters.h"
#include "Overview/BillingRuleSheet.h"
#include "ScreenParts.h"
#include "Widgets/CardGrid.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/SymbolViews.h"
#include "Widgets/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace ledra::app {

using parts::label;

namespace {

// Returns a 1 px horizontal rule in the brand line colour, indented 16 px on both sides by its
// holder's layout. The colour is set on the palette's Window role, which is painted only because
// auto-fill is on.
QWidget* insetDivider(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(16, 0, 16, 0);
    auto* line = new QFrame(holder);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Color::brandLine());
    line->setPalette(palette);
    row->addWidget(line);
    return holder;
}

// One fact row: icon in a 16 px frame, the text, and a value at the trailing end.
QWidget* infoRow(const QString& icon, const QString& text, const QString& value, const QColor& tint, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // An empty icon selects the vamo symbol in amber at 13 pt instead of the caller's icon and
    // tint. The unbilled row relies on this by passing an empty icon and a default QColor.
    const bool vamo = icon.isEmpty();
    layout->addWidget(new SymbolPlate({.symbol = vamo ? QString::fromLatin1(vamoSymbol) : icon,
                                       .symbolSize = vamo ? 13.0 : 12.0,
                                       .tint = vamo ? Color::brandAmber() : tint,
                                       .frame = {16, 16}},
                                      row));
    auto* textLabel = label(text, textFont(13), Color::brandInkSecondary(), row);
    // OrgCard::factTexts searches for this object name to read the rows back, so the two must stay
    // in step.
    textLabel->setObjectName(QStringLiteral("factText"));
    layout->addWidget(textLabel);
    // Without a value no stretch is added, so the text stays right beside the icon.
    if (!value.isEmpty()) {
        layout->addStretch(1);
        layout->addWidget(label(value, monoFont(12.5), Color::brandMuted(), row));
    }
    return row;
}

} // namespace

// Parses optional hex colour text into an RGB colour and falls back to brandGreen for nullopt,
// empty, non-hex or too-large input. Leading and trailing '#' characters are stripped, and one
// leading sign is allowed. For example "#1A2B3C" yields (26, 43, 60), and "FF112233" fits in 32
// bits but keeps only the low 24, giving (0x11, 0x22, 0x33).
QColor orgColor(const std::optional<std::string>& text) {
    if (!text) return Color::brandGreen();
    std::string_view rest(*text);
    while (!rest.empty() && rest.front() == '#')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '#')
        rest.remove_suffix(1);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return Color::brandGreen();
    // The limit is checked after every digit, so a ninth significant hex digit returns the
    // fallback before the 64-bit value could grow without bound.
    uint64_t value = 0;
    for (char c : rest) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return Color::brandGreen();
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return Color::brandGreen();
    }
    // A minus sign is accepted only with a zero value: "-0" gives black, while "-1" gives the
    // fallback.
    if (negative && value != 0) return Color::brandGreen();
    return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>(value & 0xFF));
}

// ---------------------------------------------------------------- OrgCard

OrgCard::OrgCard(AppModel& model, OrgOption org, QWidget* parent)
    : CardFrame({.cornerRadius = 14, .fill = QBrush(Color::brandSurface()), .outline = Color::brandLine()}, false,
                parent),
      model_(model), org_(std::move(org)) {
    // The card stacks header, divider, facts, divider and footer. Only facts_ and footer_ are
    // emptied and refilled by refresh; the rest lasts as long as the card.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    // The right inset is 4 px smaller to offset the gear button's own 4 px insets, which keeps its
    // symbol on the 16 px content edge.
    header->setContentsMargins(16, 16, 16 - 4, 10);
    header->setSpacing(10);
    dot_ = new ColorDotView(11, color(), this);
    header->addWidget(dot_);
    name_ = label(QString(), textFont(15, QFont::DemiBold), Color::brandInk(), this, true);
    header->addWidget(name_, 1);
    gear_ = new PlainButton(QString(),
                            {.symbol = QStringLiteral("gearshape"),
                             .symbolSize = 12,
                             .color = Color::brandMuted(),
                             .insets = QMarginsF(4, 4, 4, 4)},
                            this);
    gear_->setToolTip(QStringLiteral("Abrechnungseinstellungen"));
    gear_->setAccessibleName(QStringLiteral("Abrechnungseinstellungen"));
    connect(gear_, &QAbstractButton::clicked, this, &OrgCard::openBillingSheet);
    header->addWidget(gear_);
    column->addLayout(header);
    column->addWidget(insetDivider(this));

    facts_ = new QVBoxLayout;
    facts_->setContentsMargins(16, 10, 16, 12);
    facts_->setSpacing(6);
    column->addLayout(facts_);
    column->addWidget(insetDivider(this));

    footer_ = new QVBoxLayout;
    footer_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(footer_);
    column->addStretch(1);

    // This must run last: setOrg calls refresh, which fills facts_ and footer_ and so needs both
    // layouts to exist.
    setOrg(org_);
}

// CustomersView::redraw calls this for every card it keeps, so the name, colour, accessible name
// and facts follow the latest OrgOption.
void OrgCard::setOrg(const OrgOption& org) {
    org_ = org;
    dot_->setColor(color());
    name_->setText(QString::fromStdString(org_.name));
    setAccessibleName(QString::fromStdString(org_.name));
    refresh();
}

// Scans the model's per-organization summary linearly; the first entry with this id wins, and an
// organization without an entry counts as 0 minutes.
int64_t OrgCard::unbilledMinutes() const {
    for (const OrgUnbilledInfo& info : model_.unbilledSummary().byOrg)
        if (info.orgId == org_.id) return info.totalMinutes;
    return 0;
}

// Same lookup as unbilledMinutes; with no entry this returns empty sums.
CurrencySums OrgCard::unbilledAmounts() const {
    for (const OrgUnbilledInfo& info : model_.unbilledSummary().byOrg)
        if (info.orgId == org_.id) return info.amounts;
    return {};
}

// This is the URN that drafts carry for this organization. draftCount and existingDraft compare it
// by exact string equality with each draft's orgURN.
QString OrgCard::draftURN() const { return AppModel::orgURN(QString::fromStdString(org_.id)); }

int64_t OrgCard::draftCount() const {
    const std::string urn = draftURN().toStdString();
    int64_t count = 0;
    for (const InvoiceRecord& draft : model_.drafts())
        if (draft.orgURN == urn) ++count;
    return count;
}

// Returns a copy of the first matching draft in the model's order, or nullopt when the
// organization has none.
std::optional<InvoiceRecord> OrgCard::existingDraft() const {
    const std::string urn = draftURN().toStdString();
    for (const InvoiceRecord& draft : model_.drafts())
        if (draft.orgURN == urn) return draft;
    return std::nullopt;
}

// Rebuilds the fact rows and the footer from current model data. Facts appear only for non-zero
// values, in this order: unbilled time of 1 minute or more, drafts, then projects. The footer
// prefers reviewing an existing draft over creating one. It offers creation only when there is
// unbilled time, and otherwise shows a plain label.
void OrgCard::refresh() {
    parts::clearLayout(facts_);
    const int64_t minutes = unbilledMinutes();
    const int64_t drafts = draftCount();
    const auto projects = model_.engagementCountByOrg().find(org_.id);
    // With the unbilled row spanning the card, the shorter rows stand centred under it.
    const Qt::Alignment alignment = minutes >= 1 ? Qt::AlignHCenter : Qt::AlignLeft;
    if (minutes >= 1) {
        facts_->addWidget(infoRow(QString(),
                                  QString::fromStdString(formatHours(minutes)) + QStringLiteral(" unabgerechnet"),
                                  QString::fromStdString(unbilledAmounts().text()), QColor(), this));
    }
    if (drafts >= 1) {
        facts_->addWidget(infoRow(QStringLiteral("doc.text"),
                                  QStringLiteral("%1 Entwurf%2").arg(drafts).arg(drafts >= 2 ? "e" : ""), QString(),
                                  Color::brandMuted(), this),
                          0, alignment);
    }
    // The model may have no count for this organization; a missing entry and a count of 0 both
    // leave the row out.
    if (projects != model_.engagementCountByOrg().end() && projects->second >= 1) {
        facts_->addWidget(
            infoRow(QStringLiteral("briefcase"),
                    QStringLiteral("%1 %2")
                        .arg(projects->second)
                        .arg(projects->second == 1 ? QStringLiteral("Projekt") : QStringLiteral("Projekte")),
                    QString(), Color::brandMuted(), this),
            0, alignment);
    }

    parts::clearLayout(footer_);
    // Reset before rebuilding so that footerText and setCreating only ever see widgets made by
    // this refresh.
    footerButton_ = nullptr;
    footerLabel_ = nullptr;
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(2, 2, 2, 2); // the buttons' focus ring
    rowLayout->setSpacing(0);
    if (const auto draft = existingDraft()) {
        footerButton_ = new PlainButton(QStringLiteral("Entwurf prüfen →"),
                                        {.font = textFont(12.5, QFont::Medium),
                                         .color = Color::brandGreen(),
                                         .insets = QMarginsF(14, 9, 14, 9),
                                         .cornerRadius = 10},
                                        row);
        // The draft is copied into the lambda, so a click emits the record as it was at this
        // refresh.
        const InvoiceRecord record = *draft;
        connect(footerButton_, &QAbstractButton::clicked, this, [this, record] { emit draftSelected(record); });
    } else if (minutes >= 1) {
        footerButton_ = new PlainButton(QStringLiteral("Entwurf jetzt erzeugen"),
                                        {.symbol = QStringLiteral("plus.circle"),
                                         .symbolSize = 12,
                                         .symbolSpacing = 6,
                                         .font = textFont(12.5, QFont::Medium),
                                         .color = Color::brandAmber(),
                                         .insets = QMarginsF(14, 9, 14, 9),
                                         .cornerRadius = 10},
                                        row);
        connect(footerButton_, &QAbstractButton::clicked, this, &OrgCard::createDraftRequested);
        // Reapplies a creation still in flight, since refresh has just replaced the button and the
        // new one would otherwise look idle.
        if (creating_) footerButton_->setBusy(true, QStringLiteral("Entwurf wird erzeugt …"));
    } else {
        footerLabel_ = label(QStringLiteral("Keine offenen Stunden"), textFont(12), Color::brandFaint(), row);
    }
    // Exactly one of footerButton_ and footerLabel_ is set here. The label gets padding matching
    // the buttons' 14/9 insets.
    rowLayout->addWidget(footerButton_ ? static_cast<QWidget*>(footerButton_)
                                       : parts::padded(footerLabel_, QMargins(14, 9, 14, 9), row));
    rowLayout->addStretch(1);
    footer_->addWidget(row);
    // Shown now, not one event loop turn later, so no half-drawn card is ever seen.
    for (int i = 0; i < facts_->count(); ++i)
        if (QWidget* fact = facts_->itemAt(i)->widget()) fact->show();
    row->show();
}

// Stores the flag for later refreshes. If the current footer is the creation button, recognised by
// its text, its busy state is toggled at once; a review button or a label is left as it is.
void OrgCard::setCreating(bool creating) {
    creating_ = creating;
    if (footerButton_ && footerButton_->text() == QStringLiteral("Entwurf jetzt erzeugen"))
        footerButton_->setBusy(creating, QStringLiteral("Entwurf wird erzeugt …"));
}

// Reads back each fact row's text in layout order by the factText object name; rows without such a
// label are skipped.
QStringList OrgCard::factTexts() const {
    QStringList texts;
    for (int i = 0; i < facts_->count(); ++i) {
        if (QWidget* row = facts_->itemAt(i)->widget())
            if (auto* text = row->findChild<QLabel*>(QStringLiteral("factText"))) texts << text->text();
    }
    return texts;
}

// Returns the button's shown text, which may be its busy text, in preference to the label. It is
// empty when neither exists.
QString OrgCard::footerText() const {
    if (footerButton_) return footerButton_->shownText();
    return footerLabel_ ? footerLabel_->text() : QString();
}

BillingRuleSheet* OrgCard::billingSheet() const { return billingSheet_; }

bool OrgCard::showsBillingSheet() const { return billingSheet_ != nullptr; }

// Opens at most one billing rule sheet per card. The sheet is a child of the card. Its finished
// handler clears billingSheet_ only if it still points at that sheet, then schedules the sheet's
// deletion.
void OrgCard::openBillingSheet() {
    if (billingSheet_) return;
    // The directory's spelling of the id; the model keeps the rule under the lower-case key.
    auto* sheet = new BillingRuleSheet(model_, QStringLiteral("sarvo:core/org/") + QString::fromStdString(org_.id),
                                       QString::fromStdString(org_.name), color(), this);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (billingSheet_ == sheet) billingSheet_ = nullptr;
        sheet->deleteLater();
    });
    billingSheet_ = sheet;
    sheet->open();
}

// ---------------------------------------------------------------- CustomersView

CustomersView::CustomersView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("CustomersView"));
    setAccessibleName(QStringLiteral("Kunden"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    setPalette(background);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = label(QStringLiteral("Kunden"), textFont(24, QFont::Bold), Color::brandInk(), this);
    column->addWidget(parts::padded(title, QMargins(26, 22, 26, 22), this));

    banner_ = new ErrorBanner(this);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(26, 0, 26, 14);
    bannerRow->addWidget(banner_);
    column->addLayout(bannerRow);
    // Dismissing clears the model's error, which emits lastErrorChanged and so empties the banner
    // through the connection below.
    connect(banner_, &ErrorBanner::dismissed, this, [this] { model_.setLastError(std::nullopt); });

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page itself is no focus stop (it would show no ring); its controls are, and
    // the area scrolls to the one that takes focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The viewport paints no background of its own, so the view's brand background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Page 0 of the stack is the card grid and page 1 is the empty state; redraw and
    // showsEmptyState depend on this insertion order.
    stack_ = new QStackedWidget(scroll);
    scroll->setWidget(stack_);

    auto* gridPage = new QWidget(stack_);
    auto* gridColumn = new QVBoxLayout(gridPage);
    gridColumn->setContentsMargins(26, 0, 26, 24);
    gridHost_ = new QWidget(gridPage);
    grid_ = new CardGridLayout({.minColumnWidth = 300, .maxColumnWidth = 440, .columnSpacing = 14, .rowSpacing = 14},
                               gridHost_);
    gridColumn->addWidget(gridHost_);
    gridColumn->addStretch(1);
    stack_->addWidget(gridPage);

    auto* empty = new QWidget(stack_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 60, 0, 60);
    emptyColumn->setSpacing(12);
    emptyColumn->addWidget(
        new SymbolPlate(
            {.symbol = QStringLiteral("person.2"), .symbolSize = 36, .tint = Color::brandMuted(), .frame = {36, 36}},
            empty),
        0, Qt::AlignHCenter);
    emptyColumn->addWidget(
        label(QStringLiteral("Noch keine Kunden"), textFont(17, QFont::Medium), Color::brandInkSecondary(), empty), 0,
        Qt::AlignHCenter);
    auto* explanation = label(QStringLiteral("Kunden werden aus dem sarvo-Graphen (vamo) übernommen."), textFont(13),
                              Color::brandMuted(), empty, true);
    explanation->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(explanation);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty);
    column->addWidget(scroll, 1);

    // Any of these four model signals triggers a full redraw; the error banner has its own lighter
    // connection below.
    for (auto changed : {&AppModel::organizationsChanged, &AppModel::draftsChanged, &AppModel::unbilledSummaryChanged,
                         &AppModel::engagementCountByOrgChanged})
        connect(&model_, changed, this, &CustomersView::redraw);
    connect(&model_, &AppModel::lastErrorChanged, this,
            [this] { banner_->setMessage(model_.lastError().value_or(QString())); });
    redraw();
}

CustomersView::~CustomersView() = default;

void CustomersView::redraw() {
    // Each redraw also brings the banner in line with the model's current error.
    banner_->setMessage(model_.lastError().value_or(QString()));
    // Cards stay alive across changes (one may have its billing rule sheet open): only
    // the layout's items that hold them go.
    while (QLayoutItem* item = grid_->takeAt(0))
        delete item;
    // Cards are matched by organization id and erased from cards_ as they are reused, so
    // afterwards cards_ holds only cards whose organization is gone.
    std::map<std::string, OrgCard*> kept;
    for (const OrgOption& org : model_.organizations()) {
        OrgCard* card = nullptr;
        if (auto found = cards_.find(org.id); found != cards_.end()) {
            card = found->second;
            cards_.erase(found);
            card->setOrg(org);
        } else {
            card = new OrgCard(model_, org, gridHost_);
            connect(card, &OrgCard::draftSelected, this, &CustomersView::selectDraft);
            // The card pointer is captured so that card is the one marked busy. The connection
            // ends with the card because the card is the sender.
            connect(card, &OrgCard::createDraftRequested, this, [this, card] { createDrafts(card); });
        }
        grid_->addWidget(card);
        card->show();
        kept[org.id] = card;
    }
    // Hidden at once, so a card for a removed organization is not seen while its deferred deletion
    // is pending.
    for (auto& [id, card] : cards_) {
        card->hide();
        card->deleteLater();
    }
    cards_ = std::move(kept);
    grid_->invalidate();
    // Chooses the grid (0) when there are organizations, otherwise the empty page (1).
    stack_->setCurrentIndex(model_.organizations().empty() ? 1 : 0);
}

// Marks the card busy and asks the model to refresh. The coroutine holds QPointers because the
// view or the card may be deleted while it waits, for example when a redraw drops the card's
// organization. runningRefreshes_ counts refreshes started here and drops by one as each
// completes.
void CustomersView::createDrafts(OrgCard* card) {
    ++runningRefreshes_;
    card->setCreating(true);
    [](QPointer<CustomersView> self, QPointer<OrgCard> from, AppModel* model) -> QCoro::Task<> {
        auto refresh = model->refresh();
        co_await refresh;
        // The coroutine can outlive the view; returning here keeps it away from the view's members
        // once the view is gone.
        if (!self) co_return;
        --self->runningRefreshes_;
        if (from) from->setCreating(false);
    }(this, card, &model_);
}

// Replaces any open detail sheet with one for the chosen draft. The old sheet is disconnected
// first so its finished signal cannot reset the new selection, then it is closed and deleted
// later.
void CustomersView::selectDraft(const InvoiceRecord& draft) {
    if (InvoiceDetailSheet* old = detailSheet_) {
        detailSheet_ = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    selectedDraft_ = draft;
    auto* sheet = new InvoiceDetailSheet(model_, draft, this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(820, 560);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // A finished signal from a sheet that has already been replaced is ignored.
        if (detailSheet_ != sheet) return;
        detailSheet_ = nullptr;
        sheet->deleteLater();
        selectedDraft_.reset();
        emit selectionChanged();
    });
    detailSheet_ = sheet;
    sheet->open();
    // selectionChanged fires both when a sheet opens and when it closes, so listeners can read
    // selectedDraft_ each time.
    emit selectionChanged();
}

InvoiceDetailSheet* CustomersView::detailSheet() const { return detailSheet_; }

// Returns the cards in grid order, which is the model's organization order at the last redraw;
// qobject_cast skips any other widgets.
std::vector<OrgCard*> CustomersView::cards() const {
    std::vector<OrgCard*> result;
    for (int i = 0; i < grid_->count(); ++i)
        if (auto* card = qobject_cast<OrgCard*>(grid_->itemAt(i)->widget())) result.push_back(card);
    return result;
}

bool CustomersView::showsEmptyState() const { return stack_->currentIndex() == 1; }

} // namespace ledra::app
