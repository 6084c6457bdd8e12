#pragma once

#include "LedraModel/Formatters.h"
#include "LedraModel/SuiteAccess.h"
#include "Storage/InvoiceRecords.h"
#include "Widgets/CardFrame.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace ledra {
class CardGridLayout;
class ColorDotView;
class ErrorBanner;
class InvoiceDetailSheet;
class PlainButton;
} // namespace ledra

namespace ledra::app {

class AppModel;
class BillingRuleSheet;

// The customer's colour from the directory's hexadecimal RGB text: "#" stripped from
// both ends, then an optional sign and hex digits up to FFFFFFFF (after "-" only 0);
// the low 24 bits give red, green and blue. Brand green when absent or unreadable.
QColor orgColor(const std::optional<std::string>& text);

// The card of one customer: colour dot, name and the gear of its billing rule sheet;
// unbilled time of Vamo, drafts and projects; and one action: open the customer's
// newest draft, create drafts, or "Keine offenen Stunden". It follows the model.
class OrgCard : public CardFrame {
    Q_OBJECT
public:
    OrgCard(AppModel& model, OrgOption org, QWidget* parent = nullptr);

    const OrgOption& org() const { return org_; }
    void setOrg(const OrgOption& org);
    // Draws the facts and the footer again from the model.
    void refresh();

    // ---- derived values
    QColor color() const { return orgColor(org_.color); }
    int64_t unbilledMinutes() const;
    // The unbilled amount per currency.
    CurrencySums unbilledAmounts() const;
    // "sarvo:core/org/<id in lower case>": how the drafts carry the customer.
    QString draftURN() const;
    int64_t draftCount() const;
    std::optional<InvoiceRecord> existingDraft() const;

    // While a draft creation started from this card runs: its button shows that it works.
    void setCreating(bool creating);

    // ---- parts, for the tests
    // The fact rows' texts, top to bottom ("2,5 h unabgerechnet", "1 Entwurf", ...).
    QStringList factTexts() const;
    // The footer's text: the button's or the plain text's.
    QString footerText() const;
    PlainButton* footerButton() const { return footerButton_; }
    PlainButton* gearButton() const { return gear_; }
    BillingRuleSheet* billingSheet() const;
    bool showsBillingSheet() const;
    // Opens the billing rule sheet (the gear's action).
    void openBillingSheet();

signals:
    // "Entwurf jetzt erzeugen".
    void createDraftRequested();
    // "Entwurf prüfen →" with the customer's draft.
    void draftSelected(const InvoiceRecord& draft);

private:
    AppModel& model_;
    OrgOption org_;
    bool creating_ = false;
    ColorDotView* dot_ = nullptr;
    QLabel* name_ = nullptr;
    PlainButton* gear_ = nullptr;
    QVBoxLayout* facts_ = nullptr;
    QVBoxLayout* footer_ = nullptr;
    PlainButton* footerButton_ = nullptr;
    QLabel* footerLabel_ = nullptr;
    QPointer<BillingRuleSheet> billingSheet_;
};

// The customers screen: one card per organisation of the model, in the model's order,
// in a grid of columns 300 to 440 wide, or the empty state. A card's draft opens in
// the invoice detail sheet; "Entwurf jetzt erzeugen" runs the model's refresh, and a
// failure shows the model's text in the banner under the title. GUI thread only; the
// model must outlive the screen.
class CustomersView : public QWidget {
    Q_OBJECT
public:
    explicit CustomersView(AppModel& model, QWidget* parent = nullptr);
    ~CustomersView() override;

    const std::optional<InvoiceRecord>& selectedDraft() const { return selectedDraft_; }
    void selectDraft(const InvoiceRecord& draft);
    InvoiceDetailSheet* detailSheet() const;

    // ---- parts, for the program and the tests
    std::vector<OrgCard*> cards() const;
    bool showsEmptyState() const;
    ErrorBanner* banner() const { return banner_; }
    CardGridLayout* grid() const { return grid_; }

signals:
    void selectionChanged();

private:
    void redraw();
    void createDrafts(OrgCard* card);

    AppModel& model_;
    std::optional<InvoiceRecord> selectedDraft_;
    QPointer<InvoiceDetailSheet> detailSheet_;
    ErrorBanner* banner_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* gridHost_ = nullptr;
    CardGridLayout* grid_ = nullptr;
    std::map<std::string, OrgCard*> cards_;
    int runningRefreshes_ = 0;
};

} // namespace ledra::app
