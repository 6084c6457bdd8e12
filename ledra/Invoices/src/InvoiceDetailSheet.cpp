/*
 * A dialog that shows one invoice: a header, editable line rows, totals, linked meetings and an
 * action bar whose buttons depend on the invoice's state. Line edits go through saveLine to
 * saveAndFollow, which counts running saves in a LineSaves object shared with the sheet. Every
 * action first awaits commitBeforeAction, which commits open edits, waits for those saves to
 * settle and reports a failed one. Coroutine methods keep a QPointer to the sheet and copy the
 * model reference and invoice id before awaiting, so they stop cleanly if the sheet goes away.
 * State changes run through runStateChange, which compares the stored state before and after.
 */
#include "Invoices/InvoiceDetailSheet.h"

#include "DetailSheetControls.h"
#include "Invoices/AISuggestionSheet.h"
#include "Invoices/ElidedText.h"
#include "Invoices/ExportSheet.h"
#include "Invoices/InvoiceStatusBadge.h"
#include "Invoices/InvoicesTexts.h"
#include "Invoices/LineRow.h"
#include "Invoices/LinkedMeetingsSection.h"
#include "Invoices/PDFPreviewSheet.h"
#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/DateTexts.h"
#include "LedraModel/Formatters.h"
#include "Platform/Text.h"
#include "Rendering/TemplateLibrary.h"
#include "Widgets/ErrorBanner.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Theme.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace ledra {

// The line saves a sheet started that have not ended yet; an action waits for them.
// Shared by the sheet and its saves, so a save that outlives the sheet still ends here.
class LineSaves : public QObject {
    Q_OBJECT
public:
    // Raised by saveAndFollow before its first await and lowered by end(), so a waiting action
    // sees every save already started.
    int running = 0;
    // The reason of a save that failed, until an action reports it.
    std::optional<QString> failure;

    void end() {
        // Settled is emitted only on the step down to zero. Example: with two saves, 2 to 1 stays
        // silent and 1 to 0 signals. Waiters re-check the count after each signal.
        if (--running == 0) emit settled();
    }

signals:
    // No save runs any more.
    void settled();
};

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Formats an amount given in cents in the invoice's currency, through the model's formatter.
QString money(int64_t cents, std::string_view currency) { return qtext(app::formatMoney(cents, currency)); }

// The color is set through the palette's WindowText role, the same way the other helpers here
// color their widgets.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A 1 px line; auto-fill is needed so that the palette's Window color is actually painted as the
// line.
QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, app::Color::brandLine());
    line->setPalette(palette);
    return line;
}

// A divider inset at both ends: the line inside a transparent row.
QWidget* makeInsetDivider(QWidget* parent, int inset) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(inset, 0, inset, 0);
    layout->addWidget(makeDivider(row));
    return row;
}

// The label of one breakdown entry, or nothing when a member is missing or mistyped.
std::optional<VATRow> vatRow(const nlohmann::json& entry, std::string_view currency) {
    const auto treatment = entry.find("treatment");
    if (treatment == entry.end() || !treatment->is_string()) return std::nullopt;
    const auto base = entry.find("baseCents");
    if (base == entry.end() || !base->is_number_integer()) return std::nullopt;
    const auto tax = entry.find("taxCents");
    if (tax == entry.end() || !tax->is_number_integer()) return std::nullopt;
    // All three members have been checked above, so these reads cannot meet a missing or mistyped
    // value.
    const std::string name = treatment->get<std::string>();
    const int64_t baseCents = base->get<int64_t>();
    // Two known treatments get a German VAT label with the base amount, and any other name is
    // shown in parentheses. Example: a standard19 entry with baseCents 10000 gets the 19 % label
    // plus that base, formatted, and its taxCents become the value.
    QString label;
    if (name == "standard19")
        label = QStringLiteral("USt. 19 % auf ") + money(baseCents, currency);
    else if (name == "reduced7")
        label = QStringLiteral("USt. 7 % auf ") + money(baseCents, currency);
    else
        label = QStringLiteral("Steuer (") + qtext(name) + QStringLiteral(")");
    return VATRow{.label = label, .value = money(tax->get<int64_t>(), currency)};
}

// One totals row, 280 px wide: label at the left, amount at the right.
QWidget* makeTotalsRow(const QString& label, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    // The same 280 px as the gross row and the double rule, so all totals rows line up at the
    // right edge.
    row->setFixedWidth(280);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* labelText = makeLabel(label, textFont(12.5), app::Color::brandMuted(), row);
    // totalsTexts finds the label and the amount in each row by these object names.
    labelText->setObjectName(QStringLiteral("totalsLabel"));
    layout->addWidget(labelText);
    layout->addStretch(1);
    auto* valueText = makeLabel(value, monoFont(13), app::Color::brandInkSecondary(), row);
    valueText->setObjectName(QStringLiteral("totalsValue"));
    layout->addWidget(valueText);
    return row;
}

} // namespace

// Returns nothing when there is no breakdown text, when it does not parse, or when it is not an
// array. Past those checks, an entry with a bad member is dropped on its own.
std::vector<VATRow> vatRows(const InvoiceRecord& invoice) {
    if (!invoice.taxBreakdownJSON) return {};
    // With allow_exceptions false, a parse error gives a discarded value instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(*invoice.taxBreakdownJSON, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    // A single entry that is not an object voids the whole breakdown. An object with a bad member
    // only loses its own row.
    for (const auto& entry : parsed)
        if (!entry.is_object()) return {};
    std::vector<VATRow> rows;
    for (const auto& entry : parsed)
        if (auto row = vatRow(entry, invoice.currencyCode)) rows.push_back(std::move(*row));
    return rows;
}

QString detailTitle(const InvoiceRecord& invoice) {
    // An invoice that has no number yet is titled as a draft.
    return invoice.number ? qtext(*invoice.number) : QStringLiteral("Entwurf");
}

std::optional<QString> periodText(const InvoiceRecord& invoice) { return app::deliveryPeriodText(invoice); }

std::vector<LineSuggestion> filterSuggestions(const std::vector<InvoiceLineRecord>& lines,
                                              const std::vector<LineSuggestion>& suggestions) {
    // Maps each line id to its trimmed current description; on a duplicate id, emplace keeps the
    // first line.
    std::map<std::string, std::string> current;
    for (const InvoiceLineRecord& line : lines)
        current.emplace(line.id, trimmingWhitespaceAndNewlines(line.description.value_or("")));
    std::vector<LineSuggestion> kept;
    for (const LineSuggestion& suggestion : suggestions) {
        // A suggestion is dropped only when its trimmed text equals its line's trimmed
        // description. Suggestions for unknown line ids are kept. Example: description " Design\n"
        // and suggestion "Design" is dropped.
        const auto found = current.find(suggestion.lineID);
        if (found != current.end() && textEqual(found->second, trimmingWhitespaceAndNewlines(suggestion.suggestion)))
            continue;
        kept.push_back(suggestion);
    }
    return kept;
}

std::vector<InvoiceLineRecord> linesChangedBy(const std::vector<InvoiceLineRecord>& lines,
                                              const std::vector<LineSuggestion>& chosen) {
    // On duplicate line ids among the chosen suggestions, the first one wins.
    std::map<std::string, std::string> byLine;
    for (const LineSuggestion& suggestion : chosen)
        byLine.emplace(suggestion.lineID, suggestion.suggestion);
    std::vector<InvoiceLineRecord> changed;
    for (const InvoiceLineRecord& line : lines) {
        const auto found = byLine.find(line.id);
        // Lines without a chosen suggestion are skipped, and so are lines whose description
        // already matches it untrimmed. Each kept line is returned as a copy carrying the new
        // description.
        if (found == byLine.end() || textEqual(line.description.value_or(""), found->second)) continue;
        InvoiceLineRecord copy = line;
        copy.description = found->second;
        changed.push_back(std::move(copy));
    }
    return changed;
}

// A draft gets its five editing actions. Any other state gets preview, export and an inactive
// finalize, plus a state step. Example: "sent" and not a cancellation gives preview, exportFile,
// finalize, markPaid and cancel, while "paid" gives only the first three.
std::vector<DetailAction> detailActions(const std::string& state, bool isCancellation) {
    if (state == "draft")
        return {DetailAction::templatePicker, DetailAction::bundleSwitch, DetailAction::optimize, DetailAction::preview,
                DetailAction::finalize};
    std::vector<DetailAction> actions{DetailAction::preview, DetailAction::exportFile, DetailAction::finalize};
    if (state == "final") actions.push_back(DetailAction::markSent);
    if (state == "sent") actions.push_back(DetailAction::markPaid);
    if ((state == "final" || state == "sent") && !isCancellation) actions.push_back(DetailAction::cancel);
    return actions;
}

InvoiceDetailSheet::InvoiceDetailSheet(app::AppModel& model, InvoiceRecord invoice, QWidget* parent)
    : QDialog(parent), model_(model), invoice_(std::move(invoice)), saves_(std::make_shared<LineSaves>()) {
    setWindowTitle(detailTitle(invoice_));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, app::Color::brandBackground());
    setPalette(background);
    setAccessibleName(QStringLiteral("Rechnung %1").arg(detailTitle(invoice_)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(makeDivider(this));

    // Failures of the sheet's own operations, above the scrolling content.
    banner_ = new ErrorBanner(this);
    bannerRow_ = new QWidget(this);
    auto* bannerLayout = new QHBoxLayout(bannerRow_);
    bannerLayout->setContentsMargins(26, 10, 26, 0);
    bannerLayout->addWidget(banner_);
    bannerRow_->setVisible(false);
    // Dismissing hides only the row; the banner keeps its last text until the next showBanner.
    connect(banner_, &ErrorBanner::dismissed, bannerRow_, [this] { bannerRow_->setVisible(false); });
    column->addWidget(bannerRow_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The area itself is no focus stop (it would show nothing); its controls are, and
    // the area scrolls to the one that takes focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 4, 0, 0);
    // The content is never squeezed below what its rows need (their texts' heights follow
    // their widths); the area scrolls instead.
    contentColumn->setSizeConstraint(QLayout::SetMinimumSize);
    contentColumn->setSpacing(0);
    contentColumn->addWidget(buildLinesSection());
    contentColumn->addWidget(buildTotalsSection());
    meetings_ = new LinkedMeetingsSection(content);
    contentColumn->addWidget(meetings_);
    contentColumn->addSpacing(24);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    column->addWidget(makeDivider(this));
    actionBar_ = buildActionBar();
    column->addWidget(actionBar_);

    // Button states are set only once the bar and the lines section exist.
    updateActions();
    // The meetings section builds new controls later, and new widgets join the end of the focus
    // chain, so the order is fixed again after each rebuild.
    connect(meetings_, &LinkedMeetingsSection::rowsRebuilt, this, &InvoiceDetailSheet::orderFocusChain);
    orderFocusChain();
    // A draft's totals follow the stored invoice as line edits change it.
    connect(&model_, &app::AppModel::draftsChanged, this, &InvoiceDetailSheet::followStoredTotals);
}

// After this cancel, or the one in done(), an AI answer that still arrives is dropped in
// suggestDescriptions instead of opening the review sheet.
InvoiceDetailSheet::~InvoiceDetailSheet() { aiRequest_.cancel(); }

void InvoiceDetailSheet::done(int result) {
    aiRequest_.cancel();
    QDialog::done(result);
}

// Returns true only when every committed row has left editing; a row whose input is refused stays
// open. The except id leaves one row alone. A std::string compared with an empty optional is never
// equal, so without except every editing row is committed.
bool InvoiceDetailSheet::commitOpenEdits(const std::optional<std::string>& except) {
    // A commit may make the lines section replace rows: walk a guarded copy.
    std::vector<QPointer<LineRow>> open;
    for (LineRow* row : rows_)
        if (row->isEditing() && row->line().id != except) open.emplace_back(row);
    bool allClosed = true;
    for (const QPointer<LineRow>& row : open) {
        if (!row) continue;
        row->commitEdit();
        // The pointer is re-checked because the commit itself may have replaced and removed this
        // row.
        if (row && row->isEditing()) allClosed = false;
    }
    return allClosed;
}

bool InvoiceDetailSheet::commitOpenEditsOrSayWhy(const QString& refusal, const std::optional<std::string>& except) {
    if (commitOpenEdits(except)) {
        // An earlier refusal is settled now.
        if (bannerShowsRefusal_) {
            bannerShowsRefusal_ = false;
            bannerRow_->setVisible(false);
        }
        return true;
    }
    showBanner(refusal);
    bannerShowsRefusal_ = true;
    for (LineRow* row : rows_) {
        if (!row->isEditing() || row->line().id == except) continue;
        // Focus goes to the first row still editing, into its hours field when that is marked and
        // otherwise into its rate field.
        QLineEdit* refused = LineRow::isMarked(row->hoursField()) ? row->hoursField() : row->rateField();
        refused->setFocus(Qt::OtherFocusReason);
        break;
    }
    return false;
}

// The parameters are taken by value so they live in the coroutine frame while it waits. It returns
// false when input is refused, when the sheet is destroyed during the wait, or when a save failed.
QCoro::Task<bool> InvoiceDetailSheet::commitBeforeAction(QString action, std::optional<std::string> except) {
    if (!commitOpenEditsOrSayWhy(InvoicesTexts::actionStoppedForRefusedInput(action), except)) co_return false;
    QPointer<InvoiceDetailSheet> self(this);
    const std::shared_ptr<LineSaves> saves = saves_;
    // A loop rather than one wait: another save may start between the settled signal and this
    // resumption.
    while (saves->running > 0)
        co_await qCoro(saves.get(), &LineSaves::settled);
    if (!self) co_return false;
    // A failure is reported once and then cleared, so the next action is not stopped by the same
    // save.
    if (saves->failure) {
        showBanner(InvoicesTexts::actionStoppedForFailedSave(action, *saves->failure));
        saves->failure.reset();
        co_return false;
    }
    co_return true;
}

void InvoiceDetailSheet::showBanner(const QString& text) {
    // Any message other than a refusal clears the flag. commitOpenEditsOrSayWhy sets it again
    // right after its own call, so a later successful commit hides refusals only.
    bannerShowsRefusal_ = false;
    banner_->setMessage(text);
    bannerRow_->setVisible(true);
}

void InvoiceDetailSheet::reject() {
    // Escape, the close button and the window's close all come here. A refused input keeps the
    // sheet open with the reason shown.
    if (!commitOpenEditsOrSayWhy(InvoicesTexts::sheetKeptOpenForRefusedInput())) return;
    QDialog::reject();
}

QWidget* InvoiceDetailSheet::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(26, 18, 26, 18);
    row->setSpacing(12);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    title_ = makeLabel(detailTitle(invoice_), textFont(20, QFont::Bold), app::Color::brandInk(), header);
    first->addWidget(title_);
    badge_ = new InvoiceStatusBadge(invoice_, header);
    first->addWidget(badge_, 0, Qt::AlignVCenter);
    first->addStretch(1);
    titles->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    customer_ = new ElidedText(model_.orgName(qtext(invoice_.orgURN)), 1, header);
    customer_->setFont(textFont(13.5));
    QPalette customerPalette = customer_->palette();
    customerPalette.setColor(QPalette::WindowText, app::Color::brandInkSecondary());
    customer_->setPalette(customerPalette);
    second->addWidget(customer_);
    const std::optional<QString> period = periodText(invoice_);
    // The dot and the period text exist either way, but they are shown only when the invoice has a
    // delivery period.
    periodDot_ = makeLabel(QStringLiteral("·"), textFont(13.5), app::Color::brandFaint(), header);
    period_ = makeLabel(period.value_or(QString()), textFont(13), app::Color::brandMuted(), header);
    periodDot_->setVisible(period.has_value());
    period_->setVisible(period.has_value());
    second->addWidget(periodDot_);
    second->addWidget(period_);
    second->addStretch(1);
    titles->addLayout(second);
    row->addLayout(titles, 1);

    closeButton_ = new SheetCloseButton(header);
    // The close button goes through reject, so open edits are committed or the close is refused.
    connect(closeButton_, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(closeButton_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* InvoiceDetailSheet::buildLinesSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headings = new QWidget(section);
    auto* headingRow = new QHBoxLayout(headings);
    headingRow->setContentsMargins(26, 10, 26, 10);
    headingRow->setSpacing(0);
    QFont headingFont = textFont(11, QFont::Medium);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    // A width of 0 means the stretching description column. Headings are shown upper case with
    // extra letter spacing.
    const auto heading = [&](const QString& text, int width, Qt::Alignment alignment) {
        auto* label = makeLabel(text.toUpper(), headingFont, app::Color::brandMuted(), headings);
        label->setAlignment(alignment | Qt::AlignVCenter);
        if (width > 0) label->setFixedWidth(width);
        headingRow->addWidget(label, width > 0 ? 0 : 1);
    };
    heading(QStringLiteral("Pos."), 36, Qt::AlignLeft);
    heading(QStringLiteral("Beschreibung"), 0, Qt::AlignLeft);
    heading(QStringLiteral("Menge"), 80, Qt::AlignRight);
    heading(QStringLiteral("Preis/h"), 80, Qt::AlignRight);
    heading(QStringLiteral("Steuer"), 70, Qt::AlignRight);
    heading(QStringLiteral("Netto"), 100, Qt::AlignRight);
    // Draft rows carry a remove column at the right, so the headings leave the same room to stay
    // over their columns.
    if (isDraft()) headingRow->addSpacing(removeColumnWidth);
    column->addWidget(headings);
    column->addWidget(makeInsetDivider(section, 26));

    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    column->addLayout(rowsLayout_);

    if (isDraft()) {
        addLineButton_ = new PlainSymbolButton(QStringLiteral("plus.circle"), QStringLiteral("+ Position"), section);
        // QCoro::connect runs the task without blocking the click handler; with the sheet as
        // context, the empty callback is dropped if the sheet is destroyed.
        connect(addLineButton_, &QAbstractButton::clicked, this, [this] { QCoro::connect(addLine(), this, [] {}); });
        column->addWidget(addLineButton_, 0, Qt::AlignLeft);
    }
    return section;
}

QWidget* InvoiceDetailSheet::buildTotalsSection() {
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    // The amounts end where the "Netto" column ends: a draft's remove column lies beyond.
    column->setContentsMargins(26, 8, 26 + (isDraft() ? removeColumnWidth : 0), 4);
    column->setSpacing(0);

    auto* rule = new QWidget(section);
    auto* ruleRow = new QHBoxLayout(rule);
    ruleRow->setContentsMargins(0, 0, 0, 0);
    ruleRow->addStretch(1);
    auto* ruleLines = new QVBoxLayout;
    ruleLines->setSpacing(2);
    // A double rule: two 280 px lines in the strong line color, 2 px apart, pushed to the right by
    // the stretch.
    for (int i = 0; i < 2; ++i) {
        auto* line = makeDivider(rule);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, app::Color::brandLineStrong());
        line->setPalette(palette);
        line->setFixedWidth(280);
        ruleLines->addWidget(line);
    }
    ruleRow->addLayout(ruleLines);
    column->addWidget(rule);

    totalsLayout_ = new QVBoxLayout;
    totalsLayout_->setContentsMargins(0, 10, 0, 0);
    totalsLayout_->setSpacing(8);
    column->addLayout(totalsLayout_);
    fillTotals();
    return section;
}

void InvoiceDetailSheet::fillTotals() {
    // Old rows are hidden and deleted later rather than at once. fillTotals runs both at build
    // time and from followStoredTotals.
    while (QLayoutItem* item = totalsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The section widget, which owns the column this layout sits in.
    QWidget* section = totalsLayout_->parentWidget();
    totalsLayout_->addWidget(
        makeTotalsRow(QStringLiteral("Nettobetrag"), money(invoice_.netCents, invoice_.currencyCode), section), 0,
        Qt::AlignRight);
    for (const VATRow& row : vatRows(invoice_))
        totalsLayout_->addWidget(makeTotalsRow(row.label, row.value, section), 0, Qt::AlignRight);

    auto* gross = new QWidget(section);
    gross->setFixedWidth(280);
    auto* grossRow = new QHBoxLayout(gross);
    grossRow->setContentsMargins(0, 0, 0, 0);
    grossRow->setSpacing(6);
    grossRow->addWidget(new ColorDot(app::Color::brandGreen(), 8, gross));
    auto* grossLabel = makeLabel(QStringLiteral("Unterm Strich"), textFont(13.5, QFont::DemiBold),
                                 app::Color::brandInkSecondary(), gross);
    grossLabel->setObjectName(QStringLiteral("totalsLabel"));
    grossRow->addWidget(grossLabel);
    grossRow->addStretch(1);
    auto* grossValue = makeLabel(money(invoice_.grossCents, invoice_.currencyCode), monoFont(17, QFont::DemiBold),
                                 app::Color::brandInk(), gross);
    grossValue->setObjectName(QStringLiteral("totalsValue"));
    grossRow->addWidget(grossValue);
    totalsLayout_->addWidget(gross, 0, Qt::AlignRight);
}

void InvoiceDetailSheet::followStoredTotals() {
    // Only a draft's totals change after opening. The draft is looked up in the model, and if it
    // is not found nothing changes.
    if (!isDraft()) return;
    for (const InvoiceRecord& draft : model_.drafts()) {
        if (draft.id != invoice_.id) continue;
        // Nothing is rebuilt when net, gross and breakdown are all unchanged.
        if (draft.netCents == invoice_.netCents && draft.grossCents == invoice_.grossCents
            && draft.taxBreakdownJSON == invoice_.taxBreakdownJSON)
            return;
        invoice_.netCents = draft.netCents;
        invoice_.grossCents = draft.grossCents;
        invoice_.taxBreakdownJSON = draft.taxBreakdownJSON;
        fillTotals();
        return;
    }
}

QWidget* InvoiceDetailSheet::buildActionBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(26, 14, 26, 14);
    row->setSpacing(12);
    // A stornoOfInvoiceID marks this invoice as a cancellation itself, which hides the cancel
    // action.
    const std::vector<DetailAction> shown = detailActions(invoice_.state, invoice_.stornoOfInvoiceID.has_value());
    const auto shows = [&](DetailAction action) {
        return std::find(shown.begin(), shown.end(), action) != shown.end();
    };

    if (shows(DetailAction::templatePicker)) {
        templatePicker_ = new QComboBox(bar);
        // As wide as its longest entry (at most 200 px), never squeezed below that.
        templatePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        templatePicker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        templatePicker_->setMaximumWidth(200);
        installFocusRing(templatePicker_, 6);
        templatePicker_->setAccessibleName(QStringLiteral("Vorlage"));
        templatePicker_->setToolTip(QStringLiteral("Render-Vorlage für diese Rechnung. „Standard (global)“ verwendet "
                                                   "die in den Vorlagen als Standard markierte."));
        // Item 0, the global default, has no data, so an invalid QVariant becomes nullopt.
        connect(templatePicker_, &QComboBox::activated, this, [this](int index) {
            if (index < 0) return;
            const QVariant id = templatePicker_->itemData(index);
            const std::optional<QString> picked = id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt;
            QCoro::connect(pickTemplate(picked), this, [] {});
        });
        row->addWidget(templatePicker_);
        // The picker is recorded with no button; visibleActions and updateActions reach it through
        // templatePicker_ instead.
        actionButtons_.emplace_back(DetailAction::templatePicker, nullptr);
    }
    if (shows(DetailAction::bundleSwitch)) {
        bundleSwitch_ = new ToggleSwitch(QStringLiteral("Einträge bündeln"), bar);
        bundleSwitch_->setChecked(invoice_.bundleLines);
        bundleSwitch_->setToolTip(QStringLiteral(
            "Alle Einträge (je Projekt und Stundensatz) zu einer Position zusammenrechnen; die Eintrags-Beschreibungen "
            "werden aufgezählt — „Mit AI vorausfüllen“ formuliert daraus einen sauberen Text."));
        connect(bundleSwitch_, &QAbstractButton::clicked, this,
                [this](bool checked) { QCoro::connect(switchBundling(checked), this, [] {}); });
        row->addWidget(bundleSwitch_);
        actionButtons_.emplace_back(DetailAction::bundleSwitch, bundleSwitch_);
    }
    row->addStretch(1);

    // Each pill is built before the check, so one not shown for this state is deleted at once. A
    // shown one is connected, added, and recorded in actionButtons_ in bar order.
    const auto add = [&](DetailAction action, PillButton* button, auto&& onClick) {
        if (!shows(action)) {
            delete button;
            return;
        }
        connect(button, &QAbstractButton::clicked, this, onClick);
        row->addWidget(button);
        actionButtons_.emplace_back(action, button);
    };
    const auto pill = [&](const QString& symbol, const QString& text, PillButton::Look look) {
        return new PillButton(symbol, text, look, bar);
    };
    add(DetailAction::optimize,
        pill(QStringLiteral("sparkles"), QStringLiteral("Optimieren"), PillButton::Look::outlined),
        [this] { QCoro::connect(suggestDescriptions(), this, [] {}); });
    add(DetailAction::preview,
        pill(QStringLiteral("doc.richtext"), QStringLiteral("Vorschau"), PillButton::Look::outlined),
        [this] { QCoro::connect(openPreview(), this, [] {}); });
    add(DetailAction::exportFile,
        pill(QStringLiteral("square.and.arrow.up"), QStringLiteral("Exportieren…"), PillButton::Look::outlined),
        [this] { QCoro::connect(openExport(), this, [] {}); });
    add(DetailAction::finalize,
        pill(QStringLiteral("checkmark.seal"), QStringLiteral("Festschreiben"),
             isDraft() ? PillButton::Look::filledGreen : PillButton::Look::inactive),
        [this] { showFinalizeAlert(); });
    add(DetailAction::markSent,
        pill(QStringLiteral("paperplane"), QStringLiteral("Als versendet markieren"), PillButton::Look::outlined),
        [this] { QCoro::connect(markSent(), this, [] {}); });
    add(DetailAction::markPaid,
        pill(QStringLiteral("checkmark.circle"), QStringLiteral("Als bezahlt markieren — ledra."),
             PillButton::Look::outlined),
        [this] { QCoro::connect(markPaid(), this, [] {}); });
    add(DetailAction::cancel,
        pill(QStringLiteral("xmark.octagon"), QStringLiteral("Stornieren"), PillButton::Look::destructive),
        [this] { showStornoAlert(); });
    return bar;
}

// Returns null for an action not shown in this state, and also for the template picker.
QAbstractButton* InvoiceDetailSheet::actionButton(DetailAction action) const {
    for (const auto& [shown, button] : actionButtons_)
        if (shown == action) return button;
    return nullptr;
}

std::vector<DetailAction> InvoiceDetailSheet::visibleActions() const {
    std::vector<DetailAction> actions;
    for (const auto& [action, button] : actionButtons_) {
        const QWidget* widget =
            action == DetailAction::templatePicker ? static_cast<QWidget*>(templatePicker_) : button;
        if (widget && !widget->isHidden()) actions.push_back(action);
    }
    return actions;
}

std::optional<QString> InvoiceDetailSheet::effectiveTemplateID() const {
    // A choice made in this sheet wins over the stored one; nullopt stands for the global default.
    if (pickedTemplateID_) return *pickedTemplateID_;
    if (invoice_.templateID) return qtext(*invoice_.templateID);
    return std::nullopt;
}

std::vector<LineRow*> InvoiceDetailSheet::lineRows() const { return rows_; }

bool InvoiceDetailSheet::hasOpenEdit() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const LineRow* row) { return row->isEditing(); });
}

QMessageBox* InvoiceDetailSheet::openAlert() const { return alert_; }

AISuggestionSheet* InvoiceDetailSheet::reviewSheet() const { return reviewSheet_; }

PDFPreviewSheet* InvoiceDetailSheet::previewSheet() const { return previewSheet_; }

ExportSheet* InvoiceDetailSheet::exportSheet() const { return exportSheet_; }

// Rows without both named labels are skipped, which leaves only the net, VAT and gross rows.
std::vector<std::pair<QString, QString>> InvoiceDetailSheet::totalsTexts() const {
    std::vector<std::pair<QString, QString>> texts;
    for (int i = 0; i < totalsLayout_->count(); ++i) {
        QWidget* row = totalsLayout_->itemAt(i)->widget();
        if (!row) continue;
        const auto* label = row->findChild<QLabel*>(QStringLiteral("totalsLabel"));
        const auto* value = row->findChild<QLabel*>(QStringLiteral("totalsValue"));
        if (label && value) texts.emplace_back(label->text(), value->text());
    }
    return texts;
}

void InvoiceDetailSheet::showEvent(QShowEvent* event) {
    // Whatever minimum the opener set, the action bar fits whole: its controls keep
    // their size, so the sheet is at least as wide as the bar needs.
    if (const int needed = actionBar_->minimumSizeHint().width(); minimumWidth() < needed) {
        setMinimumWidth(needed);
        if (width() < needed) resize(needed, height());
    }
    QDialog::showEvent(event);
    // Every time the sheet comes on screen: the model's lines, the template list and
    // the meeting lookups.
    const auto found = model_.linesByInvoice().find(invoice_.id);
    // The model's current lines are taken afresh on every show, so a sheet shown again starts from
    // the stored lines.
    setLines(found == model_.linesByInvoice().end() ? std::vector<InvoiceLineRecord>{} : found->second);

    templates_.clear();
    try {
        for (const TemplateLibrary::Entry& entry : TemplateLibrary().list())
            templates_.push_back({.id = qtext(entry.id), .name = qtext(entry.name)});
    } catch (const std::exception&) {
        templates_.clear(); // the picker then offers only the global default
    }
    if (templatePicker_) {
        // Signals are blocked while the list is refilled and reselected, so rebuilding it starts
        // no template pick.
        const QSignalBlocker blocker(templatePicker_);
        templatePicker_->clear();
        templatePicker_->addItem(QStringLiteral("Standard (global)"));
        for (const TemplateChoice& entry : templates_)
            templatePicker_->addItem(entry.name, entry.id);
        const std::optional<QString> shown = pickedTemplateID_     ? *pickedTemplateID_
                                             : invoice_.templateID ? std::optional<QString>(qtext(*invoice_.templateID))
                                                                   : std::nullopt;
        // The choice made here wins, then the stored one; an id missing from the library gives
        // findData -1, which clears the selection.
        templatePicker_->setCurrentIndex(shown ? templatePicker_->findData(*shown) : 0);
    }
    // The lookups start again each time the sheet is shown.
    meetings_->startLookups(model_.sharedSuite());
}

bool InvoiceDetailSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // On its first activation the window system hands the focus to the first stop
    // (the close button) without a ring, so Space would close the sheet unseen: once that
    // is done, the stop takes the focus as by Tab and shows its ring.
    if (event->type() == QEvent::WindowActivate && !showedFirstStop_) {
        showedFirstStop_ = true;
        // A zero timer runs after the window system's own focus handoff, so this focus is not
        // overwritten right away.
        QTimer::singleShot(0, this, [this] {
            QWidget* focused = focusWidget();
            if (focused && focused != closeButton_) return; // the user moved on already
            if (focused) focused->clearFocus();
            closeButton_->setFocus(Qt::TabFocusReason);
        });
    }
    return handled;
}

void InvoiceDetailSheet::keyPressEvent(QKeyEvent* event) {
    // An open line edit has no cancel: Escape neither closes the sheet nor drops it.
    if (event->key() == Qt::Key_Escape && hasOpenEdit()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void InvoiceDetailSheet::setLines(std::vector<InvoiceLineRecord> lines) {
    // Order matters: rows first, then meetings and button states from the new lines, and only then
    // the signal.
    lines_ = std::move(lines);
    rebuildLineRows();
    meetings_->setLines(lines_);
    updateActions();
    emit linesChanged();
}

// When the model holds no lines for this invoice, true keeps the lines on screen (after a save)
// and false clears them (after add, delete or bundling).
void InvoiceDetailSheet::takeLinesFromModel(bool keepWhenMissing) {
    const auto found = model_.linesByInvoice().find(invoice_.id);
    if (found != model_.linesByInvoice().end())
        setLines(found->second);
    else if (!keepWhenMissing)
        setLines({});
}

void InvoiceDetailSheet::rebuildLineRows() {
    // Rows whose line is unchanged stay (with their editing state); the others are made
    // anew. A row may be in its own callback right now, so old rows go by deleteLater.
    std::map<std::string, LineRow*> previous;
    // Row lookup by line id; with duplicate ids the first row is found.
    for (LineRow* row : rows_)
        previous.emplace(row->line().id, row);
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // Only dividers are deleted here. Line rows are taken out of the layout but kept, either
        // reused below or deleted after the loop.
        if (QWidget* widget = item->widget(); widget && !dynamic_cast<LineRow*>(widget)) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    rows_.clear();
    QWidget* parent = rowsLayout_->parentWidget();
    for (const InvoiceLineRecord& line : lines_) {
        LineRow* row = nullptr;
        if (const auto found = previous.find(line.id); found != previous.end()) {
            // The same line, perhaps as stored now: the row keeps its edit state.
            row = found->second;
            previous.erase(found);
            // setLine runs only when the record differs, so an unchanged row is not disturbed.
            if (!(row->line() == line)) row->setLine(line);
        } else {
            const std::string lineID = line.id;
            row = new LineRow(line, isDraft(),
                              LineRowActions{.onSave = [this](InvoiceLineRecord edited) { saveLine(edited); },
                                             .onDelete =
                                                 [this, lineID] {
                                                     for (const InvoiceLineRecord& current : lines_) {
                                                         if (current.id == lineID) {
                                                             QCoro::connect(deleteLine(current), this, [] {});
                                                             return;
                                                         }
                                                     }
                                                 }},
                              parent);
            row->setCurrencyCode(invoice_.currencyCode);
        }
        rowsLayout_->addWidget(row);
        rowsLayout_->addWidget(makeInsetDivider(parent, 26));
        rows_.push_back(row);
    }
    // The rows still left belong to lines that no longer exist.
    for (auto& [id, row] : previous) {
        row->hide();
        row->deleteLater();
    }
    // New rows join the end of the focus chain, so the reading order is set again.
    orderFocusChain();
}

void InvoiceDetailSheet::orderFocusChain() {
    // Rows and "Belege" are made after the bar, so their stops would come last: put every
    // stop in reading order, top to bottom, each part keeping its own left-to-right order.
    const auto within = [](const QWidget* part, const QWidget* widget) {
        return part && (part == widget || part->isAncestorOf(widget));
    };
    // Example with three rows: close button 0, banner 1, rows 2 to 4, add button 5, meetings 6,
    // action bar 7, anything else 8.
    const auto rank = [&](const QWidget* widget) {
        if (within(closeButton_, widget)) return 0;
        if (within(bannerRow_, widget)) return 1;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (within(rows_[i], widget)) return 2 + static_cast<int>(i);
        const int next = 2 + static_cast<int>(rows_.size());
        if (within(addLineButton_, widget)) return next;
        if (within(meetings_, widget)) return next + 1;
        if (within(actionBar_, widget)) return next + 2;
        return next + 3;
    };
    std::vector<std::pair<int, QWidget*>> stops;
    // Walks the chain once around from the dialog back to itself, keeping widgets that take Tab
    // focus and have no focus proxy.
    for (QWidget* widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain())
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) stops.emplace_back(rank(widget), widget);
    // A stable sort keeps the chain's existing order within each rank.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    // Linking each stop to the next fixes the whole order.
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1].second, stops[i].second);
}

void InvoiceDetailSheet::updateActions() {
    // Only lines whose origin is "auto" can be optimized. With none, the button is disabled and
    // faint; during a request it is disabled and busy.
    int autoLines = 0;
    for (const InvoiceLineRecord& line : lines_)
        if (line.origin == "auto") ++autoLines;
    if (templatePicker_) templatePicker_->setEnabled(!isWorking_);
    if (bundleSwitch_) bundleSwitch_->setEnabled(!isWorking_);
    // The cast holds because the optimize action, when shown, is always a PillButton made in
    // buildActionBar.
    if (auto* optimize = static_cast<PillButton*>(actionButton(DetailAction::optimize))) {
        optimize->setEnabled(autoLines > 0 && !isSuggesting_);
        optimize->setFaint(autoLines == 0);
        optimize->setBusy(isSuggesting_, QStringLiteral("Optimiere…"));
        optimize->setToolTip(autoLines > 0
                                 ? QStringLiteral("Beschreibungen der automatischen Positionen per AI formulieren.")
                                 : QStringLiteral("Keine automatischen Positionen vorhanden."));
    }
    if (auto* finalize = actionButton(DetailAction::finalize)) {
        finalize->setEnabled(isDraft() && !isWorking_);
        finalize->setToolTip(isDraft()
                                 ? QStringLiteral("Nummer vergeben, unveränderlich machen, in den Graphen publizieren.")
                                 : QStringLiteral("Bereits festgeschrieben."));
    }
    // The state actions only need the working flag; the buttons that were not shown return null
    // and are skipped.
    for (DetailAction action : {DetailAction::markSent, DetailAction::markPaid, DetailAction::cancel})
        if (auto* button = actionButton(action)) button->setEnabled(!isWorking_);
}

// ---- lines

void InvoiceDetailSheet::saveLine(const InvoiceLineRecord& edited) {
    // The save starts first, then the local copy shows the edit at once; an id not among the lines
    // still gets saved but changes nothing on screen.
    QCoro::connect(saveAndFollow(edited), this, [] {});
    // The sheet shows the edit at once.
    const auto found =
        std::find_if(lines_.begin(), lines_.end(), [&](const InvoiceLineRecord& line) { return line.id == edited.id; });
    if (found == lines_.end()) return;
    *found = edited;
    meetings_->setLines(lines_);
    updateActions();
    emit linesChanged();
}

QCoro::Task<> InvoiceDetailSheet::saveAndFollow(InvoiceLineRecord edited) {
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const std::shared_ptr<LineSaves> saves = saves_;
    // Counted before the first await, so an action already waiting in commitBeforeAction waits for
    // this save too.
    ++saves->running;
    std::optional<QString> reported;
    // The watcher keeps the last non-empty error the model reports during the save; the locals it
    // captures live in the coroutine frame.
    const QMetaObject::Connection watch = connect(&model, &app::AppModel::lastErrorChanged, this, [&model, &reported] {
        if (model.lastError() && !model.lastError()->isEmpty()) reported = model.lastError();
    });
    co_await model.saveLine(edited);
    // The model is only read while the sheet is there (it outlives the sheet, not its saves);
    // without the sheet no action waits for the outcome.
    if (self) {
        disconnect(watch);
        // Saved exactly when the model's lines, re-read after the write, hold the edit.
        bool saved = false;
        // Example: the edit sets quantityMinutes to 90 and the re-read line still holds 60, so the
        // save counts as failed and records the last reported error, or empty text.
        if (const auto found = model.linesByInvoice().find(edited.invoiceID); found != model.linesByInvoice().end())
            for (const InvoiceLineRecord& line : found->second)
                if (line.id == edited.id)
                    saved = line.title == edited.title && line.description == edited.description
                            && line.quantityMinutes == edited.quantityMinutes
                            && line.unitPriceCents == edited.unitPriceCents;
        // Saved: the lines as stored (an edited automatic line is now the user's), so the
        // next edit starts from them. A failed save keeps the edited values on screen.
        if (saved)
            takeLinesFromModel(true);
        else
            saves->failure = reported.value_or(QString());
    }
    // Last: an action waiting for the saves goes on from here.
    saves->end();
}

QCoro::Task<> InvoiceDetailSheet::addLine() {
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    // A refusal, a failed save or a sheet closed during the wait all stop the add before the model
    // is called.
    const bool committed = co_await commitBeforeAction(InvoicesTexts::addLineAction());
    if (!self || !committed) co_return;
    co_await model.addUserLine(invoiceID);
    // The fresh lines come from the model; with none stored the rows are cleared.
    if (self) self->takeLinesFromModel(false);
}

QCoro::Task<> InvoiceDetailSheet::deleteLine(InvoiceLineRecord line) {
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    // The other lines' edits are saved first; the removed line's own edit goes with it
    // (saving it would race with its removal).
    const bool committed = co_await commitBeforeAction(InvoicesTexts::removeLineAction(), line.id);
    if (!self || !committed) co_return;
    // Automatic and user lines are removed through different model calls, chosen by origin.
    if (line.origin == "auto")
        co_await model.removeAutoLine(qtext(line.id), invoiceID);
    else
        co_await model.deleteUserLine(qtext(line.id), invoiceID);
    if (self) self->takeLinesFromModel(false);
}

// ---- template and bundling

QCoro::Task<> InvoiceDetailSheet::pickTemplate(std::optional<QString> templateID) {
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    const bool committed = co_await commitBeforeAction(InvoicesTexts::templateAction());
    if (!self) co_return;
    // On refusal, the picker is set back to the template that still applies, since the user's pick
    // was never stored.
    if (!committed) {
        // The picker shows the template that still applies.
        if (templatePicker_) {
            const QSignalBlocker blocker(templatePicker_);
            const std::optional<QString> shown = effectiveTemplateID();
            templatePicker_->setCurrentIndex(shown ? templatePicker_->findData(*shown) : 0);
        }
        co_return;
    }
    // The choice is kept before the model call, so effectiveTemplateID and a preview opened
    // meanwhile already use it.
    pickedTemplateID_ = templateID;
    if (templatePicker_) {
        const QSignalBlocker blocker(templatePicker_);
        templatePicker_->setCurrentIndex(templateID ? templatePicker_->findData(*templateID) : 0);
    }
    // While working, the picker, the bundle switch, finalize and the state actions are disabled.
    isWorking_ = true;
    updateActions();
    emit busyChanged();
    co_await model.setTemplate(invoiceID, templateID);
    // If the sheet is gone, there is no state left to reset.
    if (!self) co_return;
    isWorking_ = false;
    updateActions();
    emit busyChanged();
}

QCoro::Task<> InvoiceDetailSheet::switchBundling(bool enabled) {
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    const bool committed = co_await commitBeforeAction(InvoicesTexts::bundleAction());
    if (!self) co_return;
    if (!committed) {
        // The switch shows the bundling that still applies.
        if (bundleSwitch_) bundleSwitch_->setChecked(bundleLines_.value_or(invoice_.bundleLines));
        co_return;
    }
    bundleLines_ = enabled;
    if (bundleSwitch_) bundleSwitch_->setChecked(enabled);
    isWorking_ = true;
    updateActions();
    emit busyChanged();
    co_await model.setBundleLines(invoiceID, enabled);
    if (!self) co_return;
    // Bundling changes which lines exist, so they are read again before the working state ends.
    takeLinesFromModel(false);
    isWorking_ = false;
    updateActions();
    emit busyChanged();
}

// ---- AI wording

QCoro::Task<> InvoiceDetailSheet::suggestDescriptions() {
    // Checked before and after the await, since a second click may start while the first one waits
    // in commitBeforeAction.
    if (isSuggesting_) co_return;
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    // The request reads the lines as stored.
    const bool committed = co_await commitBeforeAction(InvoicesTexts::optimizeAction());
    if (!self || !committed || isSuggesting_) co_return;
    isSuggesting_ = true;
    aiError_.reset();
    // A new source per request; its copy is the one checked after the answer, since done() cancels
    // aiRequest_.
    aiRequest_ = CancellationSource();
    const CancellationSource request = aiRequest_;
    updateActions();
    emit busyChanged();
    std::optional<std::vector<LineSuggestion>> answer;
    std::optional<QString> failure;
    // Any exception from starting or awaiting the request becomes the failure text; one that is
    // not a std::exception gets a fixed message.
    try {
        auto task = model.suggestDescriptions(invoiceID, request.token());
        answer = co_await task;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Unbekannter Fehler.");
    }
    if (!self) co_return;
    isSuggesting_ = false;
    if (request.isCancelled()) {
        // The sheet was closed: the answer is no longer wanted.
        updateActions();
        emit busyChanged();
        co_return;
    }
    // Suggestions are filtered against the lines as they are when the answer arrives. An empty
    // filtered list still opens the review sheet, as a list with no entries.
    if (answer)
        aiSuggestions_ = filterSuggestions(lines_, *answer);
    else
        aiError_ = failure;
    updateActions();
    emit busyChanged();
    updateReviewSheet();
}

QCoro::Task<> InvoiceDetailSheet::applySuggestions(std::vector<LineSuggestion> chosen) {
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    // Changes are computed before the state is cleared, from the lines on screen.
    const std::vector<InvoiceLineRecord> changed = linesChangedBy(lines_, chosen);
    aiSuggestions_.reset();
    aiError_.reset();
    // The review sheet closes before the saves start.
    updateReviewSheet();
    if (changed.empty()) co_return;
    // Each save reports its own failure in the model; the others still run.
    for (const InvoiceLineRecord& line : changed)
        co_await model.saveLine(line);
    // After the sequential saves, whatever their outcome, the lines are reloaded and taken,
    // keeping the screen's lines if none are stored.
    co_await model.loadLines(invoiceID);
    if (self) self->takeLinesFromModel(true);
}

void InvoiceDetailSheet::updateReviewSheet() {
    // Opens a review sheet when there are suggestions or an error and none is open; closes it when
    // both are gone.
    const bool wanted = aiSuggestions_.has_value() || aiError_.has_value();
    if (wanted && !reviewSheet_) {
        AISuggestionActions actions{.onApply =
                                        [this](std::vector<LineSuggestion> chosen) {
                                            QCoro::connect(applySuggestions(std::move(chosen)), this, [] {});
                                        },
                                    .onDismiss =
                                        [this] {
                                            aiSuggestions_.reset();
                                            aiError_.reset();
                                            updateReviewSheet();
                                        }};
        auto* sheet = new AISuggestionSheet(lines_, aiSuggestions_.value_or(std::vector<LineSuggestion>{}), aiError_,
                                            std::move(actions), this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setMinimumSize(560, 420);
        // Closed by the window system (Escape, the window's close): nothing is applied.
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            // A sheet closed from the branch below has already been unset, so its own finish is
            // ignored here.
            if (reviewSheet_ != sheet) return;
            reviewSheet_ = nullptr;
            aiSuggestions_.reset();
            aiError_.reset();
        });
        reviewSheet_ = sheet;
        sheet->open();
    } else if (!wanted && reviewSheet_) {
        AISuggestionSheet* sheet = reviewSheet_;
        reviewSheet_ = nullptr;
        // Not close(): its close event would ask the sheet to dismiss itself again
        // (reject), which only reaches back here, and the window would stay.
        sheet->done(QDialog::Rejected);
    }
}

// ---- preview and export

QCoro::Task<> InvoiceDetailSheet::openPreview() {
    // Checked again after the await, so two quick clicks never open two previews.
    if (previewSheet_) co_return;
    QPointer<InvoiceDetailSheet> self(this);
    // The preview prints the lines as saved, with the totals the save brought.
    const bool committed = co_await commitBeforeAction(InvoicesTexts::previewAction());
    if (!self || !committed || previewSheet_) co_return;
    // The preview gets the effective template, including a choice not yet confirmed by the model.
    auto* sheet = new PDFPreviewSheet(model_, invoice_, lines_, effectiveTemplateID(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(620, 760);
    previewSheet_ = sheet;
    sheet->open();
}

QCoro::Task<> InvoiceDetailSheet::openExport() {
    if (exportSheet_) co_return;
    QPointer<InvoiceDetailSheet> self(this);
    const bool committed = co_await commitBeforeAction(InvoicesTexts::exportAction());
    if (!self || !committed || exportSheet_) co_return;
    auto* sheet = new ExportSheet(model_, invoice_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setMinimumSize(400, 220);
    exportSheet_ = sheet;
    sheet->open();
}

// ---- finalisation, cancellation and state actions

QMessageBox* InvoiceDetailSheet::makeAlert(const QString& title, const QString& message) {
    auto* alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(title);
    alert->setText(title);
    alert->setInformativeText(message);
    return alert;
}

void InvoiceDetailSheet::showFinalizeAlert() {
    // One alert at a time, and none while another operation runs.
    if (alert_ || isWorking_) return;
    // A refused number is said before the question; finalising itself waits for the saves.
    if (!commitOpenEditsOrSayWhy(InvoicesTexts::actionStoppedForRefusedInput(InvoicesTexts::finalizeAction()))) return;
    QMessageBox* alert =
        makeAlert(QStringLiteral("Rechnung festschreiben?"),
                  QStringLiteral("Die Rechnung erhält die nächste fortlaufende Nummer, wird unveränderlich "
                                 "(GoBD) und in den Suite-Graphen publiziert. Vamo markiert die Zeiten "
                                 "als fakturiert."));
    QPushButton* confirm = alert->addButton(QStringLiteral("Festschreiben"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // Confirming is the default; Escape takes the cancel button.
    alert->setDefaultButton(confirm);
    alert->setEscapeButton(cancel);
    // Only the confirm button starts finalizing; cancel just closes the alert.
    connect(confirm, &QAbstractButton::clicked, this, [this] { QCoro::connect(finalizeInvoice(), this, [] {}); });
    alert_ = alert;
    alert->open();
}

void InvoiceDetailSheet::showStornoAlert() {
    if (alert_ || isWorking_) return;
    QMessageBox* alert = makeAlert(QStringLiteral("Rechnung stornieren?"),
                                   QStringLiteral("Es wird eine Stornorechnung mit eigener Nummer erzeugt; die Zeiten "
                                                  "werden in Vamo wieder abrechenbar."));
    QPushButton* confirm = alert->addButton(QStringLiteral("Stornieren"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    // A destructive action is never the default.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(confirm, &QAbstractButton::clicked, this, [this] { QCoro::connect(cancelInvoice(), this, [] {}); });
    alert_ = alert;
    alert->open();
}

// All four state actions share runStateChange and differ only in the outcome they expect.
QCoro::Task<> InvoiceDetailSheet::finalizeInvoice() { return runStateChange(Outcome::finalized); }
QCoro::Task<> InvoiceDetailSheet::cancelInvoice() { return runStateChange(Outcome::canceled); }
QCoro::Task<> InvoiceDetailSheet::markSent() { return runStateChange(Outcome::sent); }
QCoro::Task<> InvoiceDetailSheet::markPaid() { return runStateChange(Outcome::paid); }

std::optional<std::string> InvoiceDetailSheet::storedState() const {
    // The stored row decides; the model's lists only when the database cannot be read.
    try {
        // A missing row gives nullopt without the fallback; only a thrown read error turns to the
        // model's lists.
        if (auto stored = model_.invoiceStore().fetch(invoice_.id)) return stored->state;
        return std::nullopt;
    } catch (const std::exception&) {
        // Drafts are searched first, then finished invoices, and the first match wins.
        for (const auto* list : {&model_.drafts(), &model_.finishedInvoices()})
            for (const InvoiceRecord& record : *list)
                if (record.id == invoice_.id) return record.state;
    }
    return std::nullopt;
}

bool InvoiceDetailSheet::reached(Outcome outcome, const std::optional<std::string>& before) const {
    const std::optional<std::string> state = storedState();
    // Only a change of state counts: a sheet may show an older state than the stored one.
    if (!state || state == before) return false;
    switch (outcome) {
    case Outcome::finalized: return *state == "final";
    case Outcome::canceled: return *state == "canceled";
    case Outcome::sent: return *state == "sent";
    case Outcome::paid: return *state == "paid";
    }
    return false;
}

QCoro::Task<> InvoiceDetailSheet::runStateChange(Outcome outcome) {
    // The working flag is set before the commit wait, so the buttons stay disabled while edits are
    // saved.
    if (isWorking_) co_return;
    QPointer<InvoiceDetailSheet> self(this);
    app::AppModel& model = model_;
    const QString invoiceID = qtext(invoice_.id);
    isWorking_ = true;
    updateActions();
    emit busyChanged();
    // Only finalizing commits open edits first; the other state changes do not touch lines.
    if (outcome == Outcome::finalized) {
        // The invoice is frozen with what the sheet shows: the open line edits first.
        const bool committed = co_await commitBeforeAction(InvoicesTexts::finalizeAction());
        if (!self) co_return;
        if (!committed) {
            isWorking_ = false;
            updateActions();
            emit busyChanged();
            co_return;
        }
    }
    bannerRow_->setVisible(false);
    // Read just before the operation, so reached compares against the state this operation started
    // from.
    const std::optional<std::string> before = storedState();

    // The model may clear its error again before it returns (its closing refresh), so
    // the last text it reported during the operation is kept.
    std::optional<QString> reported;
    const QMetaObject::Connection watch = connect(&model, &app::AppModel::lastErrorChanged, this, [&model, &reported] {
        if (model.lastError() && !model.lastError()->isEmpty()) reported = model.lastError();
    });
    switch (outcome) {
    case Outcome::finalized: co_await model.finalize(invoiceID); break;
    case Outcome::canceled: co_await model.cancelInvoice(invoiceID); break;
    case Outcome::sent:
        co_await model.performTransition(QStringLiteral("invoice_sent"), invoiceID, &app::AppModel::markSentAction);
        break;
    case Outcome::paid:
        co_await model.performTransition(QStringLiteral("invoice_paid"), invoiceID, &app::AppModel::markPaidAction);
        break;
    }
    if (!self) co_return;
    // Disconnected before the result is read, so later model errors do not overwrite the one seen
    // during the operation.
    disconnect(watch);
    isWorking_ = false;
    updateActions();
    emit busyChanged();
    // Success closes the sheet as accepted.
    if (reached(outcome, before)) {
        accept();
        co_return;
    }
    // Failed: the sheet stays open and says why.
    const QString text =
        reported.value_or(model.lastError().value_or(QStringLiteral("Die Aktion konnte nicht ausgeführt werden.")));
    banner_->setMessage(text);
    bannerRow_->setVisible(true);
}

} // namespace ledra

#include "InvoiceDetailSheet.moc"
