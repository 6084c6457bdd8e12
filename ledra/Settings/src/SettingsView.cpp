/*
 * Hosts the settings window: a tab widget with one empty page per SettingsTab, into which the
 * matching screen is built when that tab is chosen. Each tab value maps to a raw key, a display
 * title and a symbol name, and allSettingsTabs fixes their order, which is also the tab index
 * order. Screens live in screens_ keyed by tab; on a switch the screen left behind is deleted
 * unless its UnsavedEdits interface reports held typing. The unsaved-changes methods walk screens_
 * and query each screen that implements UnsavedEdits. GeneralSettingsView mirrors
 * UpdaterController state into a switch and a button.
 */
#include "Settings/SettingsView.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "Settings/AISettingsView.h"
#include "Settings/SellerProfileSettingsView.h"
#include "Settings/SettingsKit.h"
#include "Settings/StorageSettingsView.h"
#include "Widgets/UnsavedEdits.h"
#include "Settings/UpdaterController.h"
#include "Settings/WebhookSettingsView.h"
#include "Widgets/BrandButton.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace ledra::app {

using namespace settingskit;

namespace {

// dynamic_cast yields null both for a null widget and for a screen without UnsavedEdits, so the
// helpers below treat both as having nothing unsaved or typed.
UnsavedEdits* unsavedEdits(QWidget* screen) { return dynamic_cast<UnsavedEdits*>(screen); }

bool holdsUnsavedChanges(QWidget* screen) {
    const UnsavedEdits* edits = unsavedEdits(screen);
    return edits && edits->hasUnsavedChanges();
}

bool screenHoldsTyping(QWidget* screen) {
    const UnsavedEdits* edits = unsavedEdits(screen);
    return edits && edits->holdsTyping();
}

} // namespace

// The final return is reached only for a value outside the enum's listed cases.
QString rawValue(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("general");
    case SettingsTab::profile: return QStringLiteral("profile");
    case SettingsTab::ai: return QStringLiteral("ai");
    case SettingsTab::storage: return QStringLiteral("storage");
    case SettingsTab::webhooks: return QStringLiteral("webhooks");
    }
    return {};
}

// Inverse of rawValue by linear search over the tab list; unknown text, including an empty string,
// gives nullopt.
std::optional<SettingsTab> settingsTabFromRawValue(const QString& text) {
    for (SettingsTab tab : allSettingsTabs()) {
        if (rawValue(tab) == text) return tab;
    }
    return std::nullopt;
}

QString title(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("Allgemein");
    case SettingsTab::profile: return QStringLiteral("Profil");
    case SettingsTab::ai: return QStringLiteral("AI");
    case SettingsTab::storage: return QStringLiteral("Speicherung");
    case SettingsTab::webhooks: return QStringLiteral("Webhooks");
    }
    return {};
}

// Names of symbols that the constructor turns into tab icons through symbolIcon.
QString systemImage(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("gearshape");
    case SettingsTab::profile: return QStringLiteral("person.crop.circle");
    case SettingsTab::ai: return QStringLiteral("sparkles");
    case SettingsTab::storage: return QStringLiteral("externaldrive");
    case SettingsTab::webhooks: return QStringLiteral("arrow.up.right.square");
    }
    return {};
}

const QList<SettingsTab>& allSettingsTabs() {
    // Built once on first call; its order is the tab order, so setTab and showTab convert between
    // enum and index through this list.
    static const QList<SettingsTab> tabs = {SettingsTab::general, SettingsTab::profile, SettingsTab::ai,
                                            SettingsTab::storage, SettingsTab::webhooks};
    return tabs;
}

GeneralSettingsView::GeneralSettingsView(UpdaterController& updater, QWidget* parent)
    : QWidget(parent), updater_(updater) {
    setObjectName(QStringLiteral("GeneralSettingsView"));
    setBackground(*this, Color::brandBackground());

    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makePaneHeader(QStringLiteral("Allgemein"), QStringLiteral("Updates und App-Verhalten.")));
    page->addWidget(makeDivider());

    // The section is capped at 560 pixels and left-aligned by leadingColumn below.
    QWidget* section = makeBoundedColumn(560);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(12);
    column->addWidget(makeCaption(QStringLiteral("Updates")));
    automaticCheck_ = new ToggleSwitch(QStringLiteral("Automatisch nach Updates suchen"));
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(10);
    switchRow->addWidget(automaticCheck_);
    QLabel* switchLabel = makeLabel(QStringLiteral("Automatisch nach Updates suchen"), textFont(12.5, QFont::DemiBold),
                                    Color::brandInkSecondary());
    switchRow->addWidget(switchLabel, 1);
    column->addLayout(switchRow);
    checkButton_ = new ledra::BrandButton(QStringLiteral("Nach Updates suchen…"));
    column->addWidget(checkButton_, 0, Qt::AlignLeft);
    page->addLayout(leadingColumn(section));
    page->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(makeScrollArea(content));

    // The switch does not keep its own state: after writing the new value, refresh reads it back
    // from the updater and resets the switch to match.
    connect(automaticCheck_, &QAbstractButton::toggled, this, [this](bool on) {
        updater_.setAutomaticallyChecksForUpdates(on);
        refresh(); // shows what the updater reports (off without an updater)
    });
    connect(checkButton_, &QAbstractButton::clicked, this, [this] { updater_.checkForUpdates(); });
    // The updater's change signal reruns refresh, so the switch and button follow it without
    // polling.
    connect(&updater_, &UpdaterController::canCheckForUpdatesChanged, this, &GeneralSettingsView::refresh);
    refresh();
}

void GeneralSettingsView::refresh() {
    const bool hasUpdater = updater_.hasUpdater();
    // The unavailable-text shows as a tooltip only when there is no updater; with one, tooltips
    // are cleared.
    const QString why = hasUpdater ? QString() : UpdaterController::updatesUnavailableText();
    {
        // Blocking signals stops setChecked from emitting toggled, which would write the same
        // value back to the updater and call refresh again.
        const QSignalBlocker blocker(automaticCheck_);
        automaticCheck_->setChecked(updater_.automaticallyChecksForUpdates());
    }
    automaticCheck_->setEnabled(hasUpdater);
    automaticCheck_->setToolTip(why);
    checkButton_->setEnabled(updater_.canCheckForUpdates());
    checkButton_->setToolTip(why);
}

SettingsView::SettingsView(AppModel& model, UpdaterController& updater, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater) {
    setObjectName(QStringLiteral("SettingsView"));
    setMinimumSize(620, 480);
    setBackground(*this, Color::brandBackground());

    tabs_ = new QTabWidget;
    // Pages are added empty with zero-margin layouts; showTab later drops the screen into the
    // chosen page's layout.
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setFont(textFont(12.5, QFont::Medium));
    tabs_->tabBar()->setExpanding(false);
    tabs_->setIconSize(QSize(14, 14));
    for (SettingsTab tab : allSettingsTabs()) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        setBackground(*page, Color::brandBackground());
        tabs_->addTab(page, symbolIcon(systemImage(tab), Color::brandInkSecondary()), title(tab));
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(tabs_);

    // Adding the first tab already made index 0 current before this connection existed, so
    // showTab(0) is called directly to build the first screen.
    connect(tabs_, &QTabWidget::currentChanged, this, &SettingsView::showTab);
    showTab(0);
}

// Setting a different index emits currentChanged and so runs showTab; picking the tab already
// shown does nothing.
void SettingsView::setTab(SettingsTab tab) { tabs_->setCurrentIndex(static_cast<int>(allSettingsTabs().indexOf(tab))); }

void SettingsView::showTab(int index) {
    // Guards against index -1, which the tab widget reports when it has no current tab.
    if (index < 0 || index >= allSettingsTabs().size()) return;
    // The screen left behind is dropped (each tab's screen is made anew when it is
    // chosen), unless it holds typing.
    if (content_ && !screenHoldsTyping(content_)) {
        // The previous tab's entry is erased before tab_ is reassigned, so a kept screen (one
        // holding typing) stays in screens_ and is reused when its tab returns.
        screens_.erase(tab_);
        delete content_;
    }
    tab_ = allSettingsTabs()[index];
    // operator[] inserts a null pointer for a tab not seen before, and a QPointer to a deleted
    // screen also reads null, so either case builds a fresh screen.
    QPointer<QWidget>& screen = screens_[tab_];
    if (!screen) {
        switch (tab_) {
        case SettingsTab::general: screen = new GeneralSettingsView(updater_); break;
        case SettingsTab::profile: screen = new SellerProfileSettingsView(model_); break;
        case SettingsTab::ai: screen = new AISettingsView(model_); break;
        case SettingsTab::storage: screen = new StorageSettingsView(model_); break;
        case SettingsTab::webhooks: screen = new WebhookSettingsView(model_); break;
        }
        // Adding to the page's layout reparents the screen into that page.
        tabs_->widget(index)->layout()->addWidget(screen);
    }
    content_ = screen;
}

bool SettingsView::hasUnsavedChanges() const {
    // Only screens still in screens_ are asked: the current one and any kept because they held
    // typing.
    for (const auto& [tab, screen] : screens_)
        if (holdsUnsavedChanges(screen)) return true;
    return false;
}

bool SettingsView::saveUnsavedChanges() {
    // Candidates are collected first, then each is re-checked through its QPointer before saving.
    // Every candidate is asked to save even after a refusal, and the first refusing tab in
    // screens_ order is brought forward.
    std::vector<std::pair<SettingsTab, QPointer<QWidget>>> unsaved;
    for (const auto& [tab, screen] : screens_)
        if (holdsUnsavedChanges(screen)) unsaved.emplace_back(tab, screen);
    std::optional<SettingsTab> refused;
    for (const auto& [tab, screen] : unsaved)
        if (screen && !unsavedEdits(screen)->saveUnsavedChanges() && !refused) refused = tab;
    if (refused) setTab(*refused);
    return !refused;
}

void SettingsView::discardUnsavedChanges() {
    // Every screen implementing UnsavedEdits is told to discard, whether or not it reports
    // changes.
    for (const auto& [tab, screen] : screens_)
        if (UnsavedEdits* edits = unsavedEdits(screen)) edits->discardUnsavedChanges();
}

void SettingsView::showUnsavedTab() {
    // Switches to the first tab in screens_ order whose screen has unsaved changes; with none, the
    // current tab stays.
    for (const auto& [tab, screen] : screens_) {
        if (holdsUnsavedChanges(screen)) {
            const SettingsTab chosen = tab;
            setTab(chosen);
            return;
        }
    }
}

} // namespace ledra::app
