#pragma once

#include "LedraModel/UnbilledSummary.h"
#include "Storage/InvoiceRecords.h"
#include "Widgets/CardFrame.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace ledra {
class ErrorBanner;
class InvoiceDetailSheet;
class PlainButton;
} // namespace ledra

namespace ledra::app {

class AppModel;

// One customer's open drafts on the overview; identified by orgURN.
struct DraftGroup {
    QString orgURN; // as the drafts carry it
    QString orgId;  // the URN's last "/" piece
    QString name;   // AppModel::orgName of orgURN
    std::vector<InvoiceRecord> drafts;
};

// One of the overview's three figure cards: dot and upper-case label, the amount, and a
// detail line that wraps. `earned` is the green-tinted card of the money received.
class StatCard : public CardFrame {
    Q_OBJECT
public:
    enum class Style { normal, earned };
    struct Fields {
        QString label = {};
        QColor dotColor = {};
        QString value = {};
        QString subtitle = {};
        Style style = Style::normal;
    };

    explicit StatCard(const Fields& fields, QWidget* parent = nullptr);
    void setFields(const Fields& fields);
    const Fields& fields() const { return fields_; }
    QColor valueColor() const;

private:
    Fields fields_;
    QLabel* label_;
    QLabel* value_;
    QLabel* subtitle_;
};

// The tappable summary of one draft: title, months billed, hours, net amount and the
// prompt "Prüfen & Festschreiben →". Texts are derived from the model when it is made.
class DraftCard : public CardFrame {
    Q_OBJECT
public:
    DraftCard(const AppModel& model, InvoiceRecord draft, std::optional<QString> title, QWidget* parent = nullptr);

    const InvoiceRecord& draft() const { return draft_; }
    QString titleText() const;
    QString amountText() const;
    // "März–Mai" or "Januar" (de_DE month names, local time); nothing without both dates.
    std::optional<QString> periodText() const;
    // The hours of the draft's loaded lines; nothing without lines or minutes.
    std::optional<QString> hoursText() const;

private:
    const AppModel& model_;
    InvoiceRecord draft_;
    std::optional<QString> title_;
};

// One line of the overview's "Zuletzt": customer, number and issue date, gross amount
// and status badge; the whole row is one click target.
class RecentInvoiceRow : public CardFrame {
    Q_OBJECT
public:
    RecentInvoiceRow(const AppModel& model, InvoiceRecord invoice, QWidget* parent = nullptr);

    const InvoiceRecord& invoice() const { return invoice_; }
    QString nameText() const;
    QString amountText() const;
    // "d. MMM" of the issue date (de_DE, local time); nothing without one.
    std::optional<QString> issueDateText() const;
    // Number and issue date text joined by " · ", the absent ones left out.
    QString subtitle() const;

private:
    const AppModel& model_;
    InvoiceRecord invoice_;
};

// The start screen: header with the sync button, the three figures, the unbilled time
// of Vamo, the drafts per customer with their billing-mode buttons, and the five latest
// invoices. Everything is drawn again from the model whenever it publishes a change; a
// failure of a model operation shows the model's text in the banner under the header.
// A tapped draft or invoice opens in the invoice detail sheet. GUI thread only; the
// model must outlive the screen.
class OverviewView : public QWidget {
    Q_OBJECT
public:
    explicit OverviewView(AppModel& model, QWidget* parent = nullptr);
    ~OverviewView() override;

    // ---- derived texts, evaluated anew on every call
    QString headerSubtitle() const;
    QString overdueDaysSuffix() const;
    QString earnedSubtitle() const;
    QString unbilledSubtitle(const UnbilledSummary& summary) const;
    // The model's drafts grouped per orgURN; groups by name, drafts by engagement URN
    // (none first), then id; texts compared by code points after NFC.
    std::vector<DraftGroup> draftGroups() const;
    QString draftTitle(const InvoiceRecord& draft, const DraftGroup& group) const;

    // ---- view state
    const std::optional<InvoiceRecord>& selectedDraft() const { return selectedDraft_; }
    const std::optional<InvoiceRecord>& selectedInvoice() const { return selectedInvoice_; }
    bool isStartingBilling() const { return isStartingBilling_; }
    // Opens the detail sheet on the draft or invoice (replacing one that is open).
    void selectDraft(const InvoiceRecord& draft);
    void selectInvoice(const InvoiceRecord& invoice);

    // Runs one billing-mode operation unless one is under way: every billing-mode button
    // is disabled (the one of orgURN shows that it works) until it has returned; a draft
    // it yields opens in the detail sheet.
    using BillingOperation = std::function<QCoro::Task<std::optional<InvoiceRecord>>()>;
    void startBilling(BillingOperation operation, const QString& orgURN = {});

    // ---- parts, for the program and the tests
    PlainButton* syncButton() const { return syncButton_; }
    ErrorBanner* banner() const { return banner_; }
    const std::array<StatCard*, 3>& statCards() const { return statCards_; }
    bool showsUnbilledBanner() const;
    QString unbilledTitleText() const;
    QString unbilledSubtitleText() const;
    QStringList draftGroupHeaders() const;
    std::vector<PlainButton*> billingModeButtons() const;
    std::vector<DraftCard*> draftCards() const;
    std::vector<RecentInvoiceRow*> recentRows() const;
    InvoiceDetailSheet* draftSheet() const;
    InvoiceDetailSheet* invoiceSheet() const;

signals:
    void selectionChanged();
    void startingBillingChanged();

private:
    void redraw();
    void redrawDrafts();
    void redrawRecent();
    void updateBillingButtons();
    void sync();
    void presentSheet(QPointer<InvoiceDetailSheet>& sheet, std::optional<InvoiceRecord>& state);

    AppModel& model_;
    std::optional<InvoiceRecord> selectedDraft_;
    std::optional<InvoiceRecord> selectedInvoice_;
    bool isStartingBilling_ = false;
    QString busyOrgURN_;
    int runningSyncs_ = 0;

    QLabel* subtitle_ = nullptr;
    PlainButton* syncButton_ = nullptr;
    ErrorBanner* banner_ = nullptr;
    std::array<StatCard*, 3> statCards_{};
    QWidget* unbilledSection_ = nullptr;
    QLabel* unbilledTitle_ = nullptr;
    QLabel* unbilledSubtitle_ = nullptr;
    QWidget* draftsSection_ = nullptr;
    QVBoxLayout* draftsLayout_ = nullptr;
    QWidget* recentSection_ = nullptr;
    QVBoxLayout* recentLayout_ = nullptr;
    std::vector<std::pair<QString, PlainButton*>> billingButtons_;
    QPointer<InvoiceDetailSheet> draftSheet_;
    QPointer<InvoiceDetailSheet> invoiceSheet_;
};

} // namespace ledra::app
