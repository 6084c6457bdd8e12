/*
 * Builds the overview page: a header with a sync button, the model's error banner, three figure
 * cards, an amber banner for unbilled hours, drafts grouped by customer, and recent invoices. The
 * figure cards show open totals, overdue totals and this year's paid totals. redraw refreshes
 * every section from AppModel whenever one of its change signals fires; the draft and recent
 * sections are cleared and rebuilt each time. Tapping a draft card or an invoice row opens an
 * InvoiceDetailSheet, with separate slots for drafts and invoices. Billing-mode buttons and the
 * sync button run model operations as QPointer-guarded coroutines, and only one billing operation
 * may run at a time.
 */
#include "Overview/OverviewView.h"

#include "Invoices/InvoiceDetailSheet.h"
#include "Invoices/InvoiceRow.h"
#include "Invoices/InvoiceStatusBadge.h"
#include "Invoices/InvoicesView.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/DateTexts.h"
#include "LedraModel/Formatters.h"
#include "ScreenParts.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/SymbolViews.h"
#include "Widgets/Theme.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace ledra::app {

using parts::label;

namespace {

// Formats an amount in cents for the given currency through formatMoney.
QString money(int64_t cents, const std::string& currency) {
    return QString::fromStdString(formatMoney(cents, currency));
}

// Returns the text font with an absolute letter spacing, in pixels, added between characters.
QFont trackedFont(qreal size, QFont::Weight weight, qreal tracking) {
    QFont font = textFont(size, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// Gives the full German month name of a time point's local date. DraftCard::periodText compares
// these names.
QString monthName(TimePoint time) {
    return QLocale(QLocale::German, QLocale::Germany).toString(localDateTime(time).date(), QStringLiteral("MMMM"));
}

// The billing-mode operation that goes back to one draft per project: no draft to open.
QCoro::Task<std::optional<InvoiceRecord>> regroupPerEngagement(AppModel* model, QString orgId) {
    // Matches the BillingOperation shape: it awaits setBillingGrouping(false, ...) and returns
    // nullopt, so startBilling opens no sheet afterwards.
    auto grouping = model->setBillingGrouping(false, orgId);
    co_await grouping;
    co_return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- StatCard

StatCard::StatCard(const Fields& fields, QWidget* parent) : CardFrame({.cornerRadius = 14}, false, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(17, 15, 17, 15);
    column->setSpacing(0);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(7);
    auto* dot = new ColorDotView(7, fields.dotColor, this);
    // setFields finds the dot by this object name, so the two must match.
    dot->setObjectName(QStringLiteral("dot"));
    caption->addWidget(dot);
    label_ = label(QString(), trackedFont(11, QFont::Medium, 1), Color::brandMuted(), this);
    caption->addWidget(label_, 1);
    column->addLayout(caption);
    column->addSpacing(7);
    value_ = label(QString(), monoFont(21, QFont::Medium), Color::brandInk(), this, true);
    column->addWidget(value_);
    column->addSpacing(2);
    subtitle_ = label(QString(), textFont(11.5), Color::brandFaint(), this, true);
    column->addWidget(subtitle_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Called after all labels exist. It also sets the card's fill and outline, which the base
    // constructor left at a bare 14 px radius.
    setFields(fields);
}

// Earned figures are drawn in green; all other styles use ink.
QColor StatCard::valueColor() const { return fields_.style == Style::earned ? Color::brandGreen() : Color::brandInk(); }

// Applies a complete Fields value: texts, value colour and card look. The caption is upper-cased
// for display, while the accessible name keeps the label as given.
void StatCard::setFields(const Fields& fields) {
    fields_ = fields;
    findChild<ColorDotView*>(QStringLiteral("dot"))->setColor(fields.dotColor);
    label_->setText(fields.label.toUpper());
    value_->setText(fields.value);
    parts::setColor(value_, valueColor());
    subtitle_->setText(fields.subtitle);
    if (fields.style == Style::earned) {
        // In ObjectMode the 0,0 to 1,1 coordinates span the card's own bounds, so the pale green
        // fades diagonally into the surface colour at any card size.
        QLinearGradient gradient(0, 0, 1, 1);
        gradient.setCoordinateMode(QGradient::ObjectMode);
        gradient.setColorAt(0, Color::brandGreenPale());
        gradient.setColorAt(1, Color::brandSurface());
        QColor outline = Color::brandGreen();
        outline.setAlphaF(0.3f);
        setLook({.cornerRadius = 14, .fill = QBrush(gradient), .outline = outline});
    } else {
        setLook({.cornerRadius = 14, .fill = QBrush(Color::brandSurface()), .outline = Color::brandLine()});
    }
    setAccessibleName(fields.label);
    setAccessibleDescription(fields.value + QLatin1Char(' ') + fields.subtitle);
}

// ---------------------------------------------------------------- DraftCard

DraftCard::DraftCard(const AppModel& model, InvoiceRecord draft, std::optional<QString> title, QWidget* parent)
    : CardFrame({.cornerRadius = 11, .fill = QBrush(Color::brandSurface()), .outline = Color::brandLine()}, true,
                parent),
      model_(model), draft_(std::move(draft)), title_(std::move(title)) {
    auto* row = new QHBoxLayout(this);
    // 2 px of each inset belong to the focus ring around the card.
    row->setContentsMargins(16, 15, 16, 15);
    row->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    left->addWidget(label(titleText(), textFont(14, QFont::DemiBold), Color::brandInk(), this, true));
    auto* details = new QHBoxLayout;
    details->setSpacing(8);
    // The period and hours labels are added only when available, so a draft without dates or
    // recorded minutes shows an empty detail row.
    if (const auto period = periodText()) details->addWidget(label(*period, textFont(12), Color::brandMuted(), this));
    if (const auto hours = hoursText()) details->addWidget(label(*hours, monoFont(11.5), Color::brandAmber(), this));
    details->addStretch(1);
    left->addLayout(details);
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(label(amountText(), monoFont(14.5), Color::brandInk(), this), 0, Qt::AlignRight);
    right->addWidget(
        label(QStringLiteral("Prüfen & Festschreiben →"), textFont(11.5, QFont::Medium), Color::brandGreen(), this), 0,
        Qt::AlignRight);
    row->addLayout(right);
    setAccessibleName(titleText());
    setAccessibleDescription(amountText() + QStringLiteral(", Prüfen & Festschreiben"));
}

// Uses the title passed in by OverviewView::draftTitle when there is one; otherwise it looks up
// the organization's name from the draft's URN.
QString DraftCard::titleText() const {
    return title_ ? *title_ : model_.orgName(QString::fromStdString(draft_.orgURN));
}

// Draft cards show the net amount, while RecentInvoiceRow shows the gross amount.
QString DraftCard::amountText() const { return money(draft_.netCents, draft_.currencyCode); }

// Needs both delivery dates. Equal month names collapse into one: March to March reads "März", and
// March to April reads "März–April".
std::optional<QString> DraftCard::periodText() const {
    if (!draft_.deliveryStart || !draft_.deliveryEnd) return std::nullopt;
    const QString start = monthName(*draft_.deliveryStart);
    const QString end = monthName(*draft_.deliveryEnd);
    return start == end ? start : start + QStringLiteral("–") + end;
}

// Sums the minutes of the draft's lines, counting a line without a quantity as 0. For example,
// lines of 90 and 30 minutes give formatHours(120). No lines, or a total of 0 or less, yields
// nullopt and therefore no label.
std::optional<QString> DraftCard::hoursText() const {
    const auto found = model_.linesByInvoice().find(draft_.id);
    if (found == model_.linesByInvoice().end() || found->second.empty()) return std::nullopt;
    int64_t minutes = 0;
    for (const InvoiceLineRecord& line : found->second)
        minutes += line.quantityMinutes.value_or(0);
    if (minutes <= 0) return std::nullopt;
    return QString::fromStdString(formatHours(minutes));
}

// ---------------------------------------------------------------- RecentInvoiceRow

RecentInvoiceRow::RecentInvoiceRow(const AppModel& model, InvoiceRecord invoice, QWidget* parent)
    : CardFrame({.cornerRadius = 11}, true, parent), model_(model), invoice_(std::move(invoice)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 13, 14, 13);
    row->setSpacing(14);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(nameText(), textFont(14, QFont::DemiBold), Color::brandInk(), this, true));
    texts->addWidget(label(subtitle(), monoFont(12), Color::brandFaint(), this));
    row->addLayout(texts, 1);
    row->addWidget(label(amountText(), monoFont(14.5), Color::brandInk(), this));
    auto* badge = new InvoiceStatusBadge(invoice_, this);
    // The badge ignores the mouse, so clicks on it fall through to the row and reach its tapped
    // signal.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(badge);
    setAccessibleName(nameText());
    // Screen readers get the subtitle, amount and status text in one description.
    setAccessibleDescription(subtitle() + QStringLiteral(", ") + amountText() + QStringLiteral(", ") + badge->text());
}

QString RecentInvoiceRow::nameText() const { return model_.orgName(QString::fromStdString(invoice_.orgURN)); }

QString RecentInvoiceRow::amountText() const { return money(invoice_.grossCents, invoice_.currencyCode); }

std::optional<QString> RecentInvoiceRow::issueDateText() const {
    if (!invoice_.issueDate) return std::nullopt;
    return formatDayMonth(*invoice_.issueDate);
}

// Joins the invoice number and issue date with " · ". Either may be missing, and with neither the
// subtitle is empty.
QString RecentInvoiceRow::subtitle() const {
    QStringList parts;
    if (invoice_.number) parts << QString::fromStdString(*invoice_.number);
    if (const auto date = issueDateText()) parts << *date;
    return parts.join(QStringLiteral(" · "));
}

// ---------------------------------------------------------------- OverviewView

OverviewView::OverviewView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("OverviewView"));
    setAccessibleName(QStringLiteral("Übersicht"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Color::brandBackground());
    setPalette(background);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page itself is no focus stop (it would show no ring); its controls are, and
    // the area scrolls to the one that takes focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The viewport and the page paint nothing, so the view's brand background shows behind every
    // section.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(26, 22, 26, 18);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(label(QStringLiteral("Übersicht"), textFont(24, QFont::Bold), Color::brandInk(), page));
    subtitle_ = label(QString(), textFont(13, QFont::Light), Color::brandMuted(), page, true);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    syncButton_ = new PlainButton(QString(),
                                  {.symbol = QStringLiteral("arrow.clockwise"),
                                   .symbolSize = 15,
                                   .font = textFont(13, QFont::Medium),
                                   .color = Color::brandMuted(),
                                   .insets = QMarginsF(6, 6, 6, 6)},
                                  page);
    syncButton_->setAccessibleName(QStringLiteral("Jetzt synchronisieren"));
    syncButton_->setToolTip(QStringLiteral("Jetzt synchronisieren"));
    connect(syncButton_, &QAbstractButton::clicked, this, &OverviewView::sync);
    header->addWidget(syncButton_, 0, Qt::AlignTop);
    column->addLayout(header);

    // The model's failures, where the user is.
    banner_ = new ErrorBanner(page);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(26, 0, 26, 14);
    bannerRow->addWidget(banner_);
    column->addLayout(bannerRow);
    connect(banner_, &ErrorBanner::dismissed, this, [this] { model_.setLastError(std::nullopt); });

    // 2. Figures.
    auto* figures = new QHBoxLayout;
    figures->setContentsMargins(26, 0, 26, 0);
    figures->setSpacing(12);
    // redraw addresses the figure cards by index: 0 open, 1 overdue, 2 earned. The fields given
    // here last only until the first redraw at the end of the constructor.
    statCards_[0] = new StatCard({.label = QStringLiteral("Offen"), .dotColor = Color::brandAmber()}, page);
    statCards_[1] = new StatCard({.label = QStringLiteral("Überfällig"), .dotColor = Color::brandRed()}, page);
    statCards_[2] = new StatCard({.label = QStringLiteral("Ledra dieses Jahr"),
                                  .dotColor = Color::brandGreen(),
                                  .style = StatCard::Style::earned},
                                 page);
    for (StatCard* card : statCards_)
        figures->addWidget(card, 1, Qt::AlignTop);
    column->addLayout(figures);

    // 3. Unbilled banner.
    unbilledSection_ = new QWidget(page);
    auto* unbilledOuter = new QVBoxLayout(unbilledSection_);
    unbilledOuter->setContentsMargins(26, 16, 26, 0);
    QColor amberOutline = Color::brandAmber();
    amberOutline.setAlphaF(0.35f);
    auto* unbilled =
        new CardFrame({.cornerRadius = 13, .fill = QBrush(Color::brandAmberTint()), .outline = amberOutline}, false,
                      unbilledSection_);
    auto* unbilledRow = new QHBoxLayout(unbilled);
    unbilledRow->setContentsMargins(16, 13, 16, 13);
    unbilledRow->setSpacing(13);
    unbilledRow->addWidget(new SymbolPlate({.symbol = QString::fromLatin1(vamoSymbol),
                                            .symbolSize = 18,
                                            .tint = Color::brandInkStrong(),
                                            .frame = {30, 30},
                                            .plateFill = Color::brandAmberLight(),
                                            .plateRadius = 9},
                                           unbilled));
    auto* unbilledTexts = new QVBoxLayout;
    unbilledTexts->setSpacing(1);
    unbilledTitle_ = label(QString(), textFont(13.5, QFont::DemiBold), Color::brandInk(), unbilled, true);
    unbilledSubtitle_ = label(QString(), textFont(12, QFont::Light), Color::brandMuted(), unbilled, true);
    unbilledTexts->addWidget(unbilledTitle_);
    unbilledTexts->addWidget(unbilledSubtitle_);
    unbilledRow->addLayout(unbilledTexts, 1);
    unbilledOuter->addWidget(unbilled);
    column->addWidget(unbilledSection_);

    // 4. Drafts.
    draftsSection_ = new QWidget(page);
    auto* draftsOuter = new QVBoxLayout(draftsSection_);
    // The cards keep 2 px around them for their focus ring: the section is 2 px wider.
    draftsOuter->setContentsMargins(26 - 2, 22, 26 - 2, 0);
    draftsOuter->setSpacing(10);
    auto* draftsHeading =
        label(QStringLiteral("Entwürfe"), textFont(14, QFont::DemiBold), Color::brandInkSecondary(), draftsSection_);
    draftsOuter->addWidget(parts::padded(draftsHeading, QMargins(2, 0, 0, 4), draftsSection_));
    draftsLayout_ = new QVBoxLayout;
    draftsLayout_->setSpacing(10);
    draftsOuter->addLayout(draftsLayout_);
    column->addWidget(draftsSection_);

    // 5. Recent invoices.
    recentSection_ = new QWidget(page);
    auto* recentOuter = new QVBoxLayout(recentSection_);
    // Uses the same 2 px allowance as the drafts section, for the rows' focus rings.
    recentOuter->setContentsMargins(26 - 2, 22, 26 - 2, 0);
    recentOuter->setSpacing(4);
    auto* recentHeading =
        label(QStringLiteral("Zuletzt"), textFont(14, QFont::DemiBold), Color::brandInkSecondary(), recentSection_);
    recentOuter->addWidget(parts::padded(recentHeading, QMargins(2, 0, 0, 4), recentSection_));
    recentLayout_ = new QVBoxLayout;
    recentLayout_->setSpacing(0); // with the rows' 2 px focus margins: 4 between rows
    recentOuter->addLayout(recentLayout_);
    column->addWidget(recentSection_);

    // 6. Flexible space.
    column->addSpacing(24);
    // The stretch keeps all sections at the top when the page is taller than its content.
    column->addStretch(1);

    // Each of these model changes rebuilds the whole page; lastErrorChanged only updates the
    // banner.
    connect(&model_, &AppModel::draftsChanged, this, &OverviewView::redraw);
    connect(&model_, &AppModel::finishedInvoicesChanged, this, &OverviewView::redraw);
    connect(&model_, &AppModel::organizationsChanged, this, &OverviewView::redraw);
    connect(&model_, &AppModel::unbilledSummaryChanged, this, &OverviewView::redraw);
    connect(&model_, &AppModel::linesByInvoiceChanged, this, &OverviewView::redraw);
    connect(&model_, &AppModel::lastErrorChanged, this,
            [this] { banner_->setMessage(model_.lastError().value_or(QString())); });
    redraw();
}

OverviewView::~OverviewView() = default;

// Delegates to the shared ledra::headerSubtitle, using the model's notion of now.
QString OverviewView::headerSubtitle() const { return ledra::headerSubtitle(model_, model_.now()); }

// Appends the number of days past the earliest overdue due date; for example, 3 days gives " · "
// followed by dayCountText(3). With no overdue invoice, or a count of 0 or less, nothing is
// appended.
QString OverviewView::overdueDaysSuffix() const {
    const std::optional<TimePoint> earliest = model_.earliestOverdueDueDate();
    if (!earliest) return {};
    const int days = overdueDays(*earliest, model_.now());
    return days > 0 ? QStringLiteral(" · ") + dayCountText(days) : QString();
}

// Sums the gross amounts of this year's paid invoices whose paid date falls in today's month,
// skipping those without paidAt. If any currency sum is positive, the subtitle reads "+ <sums>
// diesen Monat"; otherwise it falls back to "Dieses Jahr".
QString OverviewView::earnedSubtitle() const {
    const QDate today = localDateTime(model_.now()).date();
    std::vector<InvoiceRecord> thisMonth;
    for (const InvoiceRecord& invoice : model_.paidThisYear()) {
        if (!invoice.paidAt) continue;
        const QDate paid = localDateTime(*invoice.paidAt).date();
        if (paid.month() == today.month()) thisMonth.push_back(invoice);
    }
    const CurrencySums sums = grossSums(thisMonth);
    const bool earned = std::any_of(sums.sums().begin(), sums.sums().end(), [](const auto& sum) { return sum.second > 0; });
    if (earned) return QStringLiteral("+ ") + QString::fromStdString(sums.text()) + QStringLiteral(" diesen Monat");
    return QStringLiteral("Dieses Jahr");
}

// Builds the banner subtitle from who and when. A single organization is named by looking its id
// up in the model's organizations, falling back to the raw id. Two or more read "<n> Kunden", and
// zero adds nothing. The period follows when both ends exist, so 3 organizations with a period
// give "3 Kunden · <start>–<end>".
QString OverviewView::unbilledSubtitle(const UnbilledSummary& summary) const {
    QStringList parts;
    if (summary.orgCount == 1) {
        if (!summary.byOrg.empty()) {
            const std::string& id = summary.byOrg.front().orgId;
            QString name = QString::fromStdString(id);
            for (const OrgOption& org : model_.organizations()) {
                if (org.id == id) {
                    name = QString::fromStdString(org.name);
                    break;
                }
            }
            parts << name;
        }
    } else if (summary.orgCount >= 2) {
        parts << QStringLiteral("%1 Kunden").arg(summary.orgCount);
    }
    if (summary.periodStart && summary.periodEnd)
        parts << formatDayMonth(*summary.periodStart) + QStringLiteral("–") + formatDayMonth(*summary.periodEnd);
    // Drops empty pieces, such as an empty organization name, so the join leaves no dangling
    // separator.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

// Groups drafts by the ordinalKey of their organization URN; the first draft seen for a key sets
// the group's URN, id and name. The std::map yields groups in key order. Each group's drafts are
// then sorted by engagement key and then by id, and a final stable sort orders the groups by name
// key.
std::vector<DraftGroup> OverviewView::draftGroups() const {
    std::map<std::string, DraftGroup> byURN;
    for (const InvoiceRecord& draft : model_.drafts()) {
        const QString urn = QString::fromStdString(draft.orgURN);
        DraftGroup& group = byURN[parts::ordinalKey(urn)];
        if (group.drafts.empty()) {
            group.orgURN = urn;
            group.orgId = parts::lastPiece(urn);
            group.name = model_.orgName(urn);
        }
        group.drafts.push_back(draft);
    }
    std::vector<DraftGroup> groups;
    for (auto& [key, group] : byURN) {
        std::stable_sort(group.drafts.begin(), group.drafts.end(), [](const InvoiceRecord& a, const InvoiceRecord& b) {
            const std::string ka = parts::ordinalKey(QString::fromStdString(a.engagementURN.value_or("")));
            const std::string kb = parts::ordinalKey(QString::fromStdString(b.engagementURN.value_or("")));
            if (ka != kb) return ka < kb;
            return parts::ordinalKey(QString::fromStdString(a.id)) < parts::ordinalKey(QString::fromStdString(b.id));
        });
        groups.push_back(std::move(group));
    }
    // Equal names keep the order of their URNs.
    std::stable_sort(groups.begin(), groups.end(), [](const DraftGroup& a, const DraftGroup& b) {
        return parts::ordinalKey(a.name) < parts::ordinalKey(b.name);
    });
    return groups;
}

// An engagement draft shows the engagement's title, or the customer name when the model has no
// title. A draft without an engagement reads "Alle Projekte" when it is its group's only draft,
// and "Ohne Projekt" otherwise.
QString OverviewView::draftTitle(const InvoiceRecord& draft, const DraftGroup& group) const {
    if (draft.engagementURN) {
        if (const auto title = model_.engagementTitle(QString::fromStdString(*draft.engagementURN))) return *title;
        return group.name;
    }
    if (group.drafts.size() == 1) return QStringLiteral("Alle Projekte");
    return QStringLiteral("Ohne Projekt");
}

// Stat cards and the unbilled banner are updated in place; drafts and recent invoices are rebuilt
// from scratch.
void OverviewView::redraw() {
    subtitle_->setText(headerSubtitle());
    banner_->setMessage(model_.lastError().value_or(QString()));

    statCards_[0]->setFields({.label = QStringLiteral("Offen"),
                              .dotColor = Color::brandAmber(),
                              .value = QString::fromStdString(model_.openTotals().text()),
                              .subtitle = countText(model_.openInvoiceCount()),
                              .style = StatCard::Style::normal});
    statCards_[1]->setFields({.label = QStringLiteral("Überfällig"),
                              .dotColor = Color::brandRed(),
                              .value = QString::fromStdString(model_.overdueTotals().text()),
                              .subtitle = countText(model_.overdueInvoiceCount()) + overdueDaysSuffix(),
                              .style = StatCard::Style::normal});
    statCards_[2]->setFields({.label = QStringLiteral("Ledra dieses Jahr"),
                              .dotColor = Color::brandGreen(),
                              .value = QString::fromStdString(model_.paidThisYearTotals().text()),
                              .subtitle = earnedSubtitle(),
                              .style = StatCard::Style::earned});

    const UnbilledSummary& summary = model_.unbilledSummary();
    // The banner shows only with at least one unbilled minute, but its texts are set even while it
    // is hidden.
    unbilledSection_->setVisible(summary.totalMinutes >= 1);
    unbilledTitle_->setText(QString::fromStdString(formatHours(summary.totalMinutes))
                            + QStringLiteral(" unabgerechnete Stunden aus Vamo"));
    unbilledSubtitle_->setText(unbilledSubtitle(summary));
    // An empty subtitle is hidden so it takes up no vertical space.
    unbilledSubtitle_->setVisible(!unbilledSubtitle_->text().isEmpty());

    redrawDrafts();
    redrawRecent();
}

void OverviewView::redrawDrafts() {
    parts::clearLayout(draftsLayout_);
    // billingButtons_ is emptied along with the layout because its pointers refer to the buttons
    // being removed.
    billingButtons_.clear();
    const std::vector<DraftGroup> groups = draftGroups();
    draftsSection_->setVisible(!groups.empty());
    for (const DraftGroup& group : groups) {
        auto* block = new QWidget(draftsSection_);
        auto* blockColumn = new QVBoxLayout(block);
        blockColumn->setContentsMargins(0, 0, 0, 8);
        blockColumn->setSpacing(8 - 4); // the cards' focus margins make up the rest
        auto* header = new QHBoxLayout;
        header->setContentsMargins(2, 0, 2, 2);
        header->setSpacing(8);
        auto* name =
            label(group.name.toUpper(), trackedFont(12, QFont::DemiBold, 0.5), Color::brandMuted(), block, true);
        name->setObjectName(QStringLiteral("groupName"));
        header->addWidget(name, 1);

        // If any draft in the group has an engagement, the button starts combined billing for the
        // organization; if none has one, it regroups per engagement.
        const bool hasEngagementDrafts =
            std::any_of(group.drafts.begin(), group.drafts.end(),
                        [](const InvoiceRecord& d) { return d.engagementURN.has_value(); });
        auto* mode = new PlainButton(hasEngagementDrafts ? QStringLiteral("Gesamt abrechnen")
                                                         : QStringLiteral("Je Projekt abrechnen"),
                                     {.font = textFont(11.5, QFont::Medium),
                                      .color = Color::brandMuted(),
                                      .insets = QMarginsF(10, 4, 10, 4),
                                      .outline = Color::brandLineStrong(),
                                      .cornerRadius = 7},
                                     block);
        mode->setToolTip(hasEngagementDrafts ? QStringLiteral(
                             "Alle Projekte dieses Kunden in EINER Rechnung bündeln und Entwurf öffnen.")
                                             : QStringLiteral("Wieder einen Entwurf je Projekt führen."));
        // Copied out of the group because the click handler runs long after this loop, when groups
        // is gone.
        const QString orgURN = group.orgURN;
        const QString orgId = group.orgId;
        connect(mode, &QAbstractButton::clicked, this, [this, hasEngagementDrafts, orgURN, orgId] {
            AppModel* model = &model_;
            if (hasEngagementDrafts)
                startBilling([model, orgId] { return model->startCombinedBilling(orgId); }, orgURN);
            else
                startBilling([model, orgId] { return regroupPerEngagement(model, orgId); }, orgURN);
        });
        // Stored with its URN so updateBillingButtons can mark the button of the organization
        // being switched.
        billingButtons_.emplace_back(orgURN, mode);
        header->addWidget(mode, 0, Qt::AlignVCenter);
        blockColumn->addLayout(header);

        for (const InvoiceRecord& draft : group.drafts) {
            auto* card = new DraftCard(model_, draft, draftTitle(draft, group), block);
            // The lambda captures a copy of the draft, so a tap opens that record even after the
            // model has changed.
            connect(card, &CardFrame::tapped, this, [this, draft] { selectDraft(draft); });
            blockColumn->addWidget(card);
        }
        draftsLayout_->addWidget(block);
        block->show();
    }
    // Reapplies the busy and disabled states, since the rebuilt buttons start out idle while an
    // operation may still be running.
    updateBillingButtons();
}

void OverviewView::redrawRecent() {
    parts::clearLayout(recentLayout_);
    const auto recent = model_.recentInvoices();
    recentSection_->setVisible(!recent.empty());
    for (const InvoiceRecord& invoice : recent) {
        auto* row = new RecentInvoiceRow(model_, invoice, recentSection_);
        connect(row, &CardFrame::tapped, this, [this, invoice] { selectInvoice(invoice); });
        recentLayout_->addWidget(row);
        row->show();
    }
}

// While an operation runs, the button for busyOrgURN_ shows a busy text and every other button is
// disabled. With none running, all buttons are idle and enabled.
void OverviewView::updateBillingButtons() {
    for (const auto& [urn, button] : billingButtons_) {
        if (isStartingBilling_ && urn == busyOrgURN_) {
            button->setBusy(true, QStringLiteral("Wird umgestellt …"));
        } else {
            button->setBusy(false);
            button->setEnabled(!isStartingBilling_);
        }
    }
}

// Runs one billing operation at a time; further requests are ignored until it completes. The
// coroutine awaits the operation, restores the buttons, emits startingBillingChanged and opens the
// returned draft, if any. Regrouping never returns a draft.
void OverviewView::startBilling(BillingOperation operation, const QString& orgURN) {
    if (isStartingBilling_) return;
    isStartingBilling_ = true;
    busyOrgURN_ = orgURN;
    updateBillingButtons();
    emit startingBillingChanged();
    [](QPointer<OverviewView> self, BillingOperation op) -> QCoro::Task<> {
        auto task = op();
        const std::optional<InvoiceRecord> draft = co_await task;
        // The view may have been destroyed during the await; in that case nothing of it is
        // touched.
        if (!self) co_return;
        self->isStartingBilling_ = false;
        self->busyOrgURN_.clear();
        self->updateBillingButtons();
        emit self->startingBillingChanged();
        if (draft) self->selectDraft(*draft);
    }(this, std::move(operation));
}

// Overlapping syncs are counted so the button stays busy until the last one returns. Two clicks
// raise runningSyncs_ to 2; the first completion lowers it to 1 and returns early, and the second
// lowers it to 0 and resets the button.
void OverviewView::sync() {
    ++runningSyncs_;
    syncButton_->setBusy(true);
    syncButton_->setToolTip(QStringLiteral("Synchronisierung läuft …"));
    [](QPointer<OverviewView> self, AppModel* model) -> QCoro::Task<> {
        auto refresh = model->refresh();
        co_await refresh;
        if (!self || --self->runningSyncs_ > 0) co_return;
        self->syncButton_->setBusy(false);
        self->syncButton_->setToolTip(QStringLiteral("Jetzt synchronisieren"));
    }(this, &model_);
}

void OverviewView::selectDraft(const InvoiceRecord& draft) {
    // The selection is stored before presentSheet runs, because presentSheet reads it through the
    // reference and opens nothing when it is empty.
    selectedDraft_ = draft;
    presentSheet(draftSheet_, selectedDraft_);
    emit selectionChanged();
}

void OverviewView::selectInvoice(const InvoiceRecord& invoice) {
    selectedInvoice_ = invoice;
    presentSheet(invoiceSheet_, selectedInvoice_);
    emit selectionChanged();
}

// Shared by both selections: slot and state are either the draft pair or the invoice pair. An open
// sheet in the slot is disconnected, closed and deleted later, so its finished handler cannot
// clear the new state.
void OverviewView::presentSheet(QPointer<InvoiceDetailSheet>& slot, std::optional<InvoiceRecord>& state) {
    if (InvoiceDetailSheet* old = slot) {
        slot = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!state) return;
    auto* sheet = new InvoiceDetailSheet(model_, *state, this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(820, 560);
    // Which pair was passed in is found by comparing addresses, and the finished handler uses this
    // flag to select the same slot and state again.
    const bool forDraft = &state == &selectedDraft_;
    connect(sheet, &QDialog::finished, this, [this, sheet, forDraft] {
        QPointer<InvoiceDetailSheet>& current = forDraft ? draftSheet_ : invoiceSheet_;
        // A late finished signal from a replaced sheet is ignored.
        if (current != sheet) return;
        current = nullptr;
        sheet->deleteLater();
        (forDraft ? selectedDraft_ : selectedInvoice_).reset();
        emit selectionChanged();
    });
    slot = sheet;
    sheet->open();
}

InvoiceDetailSheet* OverviewView::draftSheet() const { return draftSheet_; }

InvoiceDetailSheet* OverviewView::invoiceSheet() const { return invoiceSheet_; }

// Uses isHidden, which reflects setVisible(false) even when the page itself is not on screen.
bool OverviewView::showsUnbilledBanner() const { return !unbilledSection_->isHidden(); }

QString OverviewView::unbilledTitleText() const { return unbilledTitle_->text(); }

QString OverviewView::unbilledSubtitleText() const { return unbilledSubtitle_->text(); }

// Collects the non-hidden group headers by the groupName object name set in redrawDrafts.
QStringList OverviewView::draftGroupHeaders() const {
    QStringList headers;
    for (QLabel* name : draftsSection_->findChildren<QLabel*>(QStringLiteral("groupName")))
        if (!name->isHidden()) headers << name->text();
    return headers;
}

// Returns the buttons in the order redrawDrafts created them, which is the order of the draft
// groups.
std::vector<PlainButton*> OverviewView::billingModeButtons() const {
    std::vector<PlainButton*> buttons;
    for (const auto& [urn, button] : billingButtons_)
        buttons.push_back(button);
    return buttons;
}

// Returns every non-hidden DraftCard under the drafts section, as found by findChildren.
std::vector<DraftCard*> OverviewView::draftCards() const {
    std::vector<DraftCard*> cards;
    for (DraftCard* card : draftsSection_->findChildren<DraftCard*>())
        if (!card->isHidden()) cards.push_back(card);
    return cards;
}

std::vector<RecentInvoiceRow*> OverviewView::recentRows() const {
    std::vector<RecentInvoiceRow*> rows;
    for (RecentInvoiceRow* row : recentSection_->findChildren<RecentInvoiceRow*>())
        if (!row->isHidden()) rows.push_back(row);
    return rows;
}

} // namespace ledra::app
