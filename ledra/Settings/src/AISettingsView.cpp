#include "Settings/AISettingsView.h"

#include "LedraModel/AppModel.h"
#include "LedraModel/Brand.h"
#include "LedraModel/KeychainStore.h"
#include "SarvoAI/ClaudeCode.h"
#include "Settings/SettingsKit.h"
#include "Widgets/Icons.h"
#include "Widgets/Theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

namespace ledra::app {

using namespace settingskit;

namespace {

bool claudeCLIFound() { return ClaudeCodeLocator::find("claude").has_value(); }

// Whether the Ollama address (or the default one it falls back to) names this machine.
bool isLocalOllama(const QString& address) {
    QUrl url(trimWhitespace(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        url = QUrl(QString::fromLatin1(ollamaDefaultBaseURL));
    }
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

QString rgb(const QColor& color) { return color.name(QColor::HexRgb); }

} // namespace

QString AISettingsView::backendLabel(AIBackend backend) {
    switch (backend) {
    case AIBackend::appleIntelligence:
        return onDeviceModelAvailable() ? QStringLiteral("Apple Intelligence (on-device)")
                                        : QStringLiteral("Apple Intelligence (on-device) — nicht verfügbar");
    case AIBackend::claudeAPI: return QStringLiteral("Claude API (Anthropic)");
    case AIBackend::claudeCode:
        return claudeCLIFound() ? QStringLiteral("Claude Code (lokales CLI)")
                                : QStringLiteral("Claude Code (lokales CLI) — CLI fehlt");
    case AIBackend::ollama: return QStringLiteral("Ollama (lokal)");
    }
    return {};
}

bool AISettingsView::keepsPromptsLocal(const AIBackendSettings& settings) {
    switch (settings.backend()) {
    case AIBackend::appleIntelligence: return true;
    case AIBackend::claudeAPI:
    case AIBackend::claudeCode: return false;
    case AIBackend::ollama: return isLocalOllama(settings.ollamaBaseURL());
    }
    return false;
}

QString AISettingsView::privacyNote(const AIBackendSettings& settings) {
    const QString lead = QStringLiteral("Die AI formuliert nur die Positionsbeschreibungen. ");
    switch (settings.backend()) {
    case AIBackend::claudeAPI:
        return lead
               + QStringLiteral("Bei Claude API werden Engagement-Namen, Notizen und Recap-Ausschnitte zur "
                                "Verarbeitung an Anthropic gesendet (Cloud).");
    case AIBackend::claudeCode:
        return lead
               + QStringLiteral("Bei Claude Code schickt das claude-CLI Engagement-Namen, Notizen und "
                                "Recap-Ausschnitte zur Verarbeitung an Anthropic (Cloud).");
    case AIBackend::ollama:
        if (!isLocalOllama(settings.ollamaBaseURL())) {
            return lead
                   + QStringLiteral("Engagement-Namen, Notizen und Recap-Ausschnitte gehen an den "
                                    "Ollama-Server unter dieser Adresse. Nur ein Ollama-Server auf diesem "
                                    "Gerät behält sie lokal.");
        }
        return lead
               + QStringLiteral("Dieses Backend läuft lokal auf deinem Gerät — Recaps und Notizen verlassen "
                                "den Rechner nicht.");
    case AIBackend::appleIntelligence:
        return lead
               + QStringLiteral("Dieses Backend läuft lokal auf deinem Gerät — Recaps und Notizen verlassen "
                                "den Rechner nicht.");
    }
    return lead;
}

AISettingsView::AISettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("AISettingsView"));
    setBackground(*this, Color::brandBackground());

    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makePaneHeader(QStringLiteral("AI-Vorausfüllen"),
                                   QStringLiteral("Formuliert Beschreibungen für die Positionen eines "
                                                  "Rechnungsentwurfs.")));
    page->addWidget(makeDivider());

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(20);

    // Backend block.
    auto* backendBlock = new QVBoxLayout;
    backendBlock->setSpacing(8);
    backendBlock->addWidget(
        makeLabel(QStringLiteral("Backend"), textFont(12.5, QFont::DemiBold), Color::brandInkSecondary()));
    picker_ = new QComboBox;
    picker_->setAccessibleName(QStringLiteral("Backend"));
    picker_->setFont(textFont(13));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (AIBackend backend : allAIBackends())
        picker_->addItem(backendLabel(backend), rawValue(backend));
    backendBlock->addWidget(picker_, 0, Qt::AlignLeft);
    warning_ = new QLabel;
    warning_->setObjectName(QStringLiteral("warning"));
    warning_->setFont(textFont(11.5));
    warning_->setTextFormat(Qt::RichText);
    warning_->setWordWrap(true);
    setTextColor(*warning_, Color::brandRed());
    warningIcon_ = new QLabel;
    warningIcon_->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), QSize(12, 12), Color::brandRed(),
                                         devicePixelRatioF()));
    auto* warningRow = new QHBoxLayout;
    warningRow->setSpacing(6);
    warningRow->addWidget(warningIcon_, 0, Qt::AlignTop);
    warningRow->addWidget(warning_, 1);
    backendBlock->addLayout(warningRow);
    column->addLayout(backendBlock);

    // The Claude API block.
    apiBlock_ = new QWidget;
    auto* api = new QVBoxLayout(apiBlock_);
    api->setContentsMargins(0, 0, 0, 0);
    api->setSpacing(8);
    api->addWidget(
        makeLabel(QStringLiteral("Anthropic-API-Key"), textFont(12.5, QFont::DemiBold), Color::brandInkSecondary()));
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    keyField_ = makeBrandField(QString());
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setAccessibleName(QStringLiteral("Anthropic-API-Key"));
    saveKeyButton_ = makePlainButton(QStringLiteral("Speichern"), Color::brandGreen());
    removeKeyButton_ = makePlainButton(QStringLiteral("Entfernen"), Color::brandRed());
    keyRow->addWidget(keyField_, 1);
    keyRow->addWidget(saveKeyButton_);
    keyRow->addWidget(removeKeyButton_);
    api->addLayout(keyRow);
    keyFeedbackLabel_ = makeLabel(QString(), textFont(11.5), Color::brandMuted());
    keyFeedbackLabel_->setObjectName(QStringLiteral("keyFeedback"));
    api->addWidget(keyFeedbackLabel_);
    QLabel* keyNote = makeLabel(QStringLiteral("Der Key wird ausschließlich im Schlüsselbund des Systems (Secret "
                                               "Service) gespeichert (nie in Einstellungen oder Logs)."),
                                textFont(11), Color::brandFaint());
    keyNote->setWordWrap(true);
    api->addWidget(keyNote);
    column->addWidget(apiBlock_);

    // The Ollama block.
    ollamaBlock_ = new QWidget;
    auto* ollama = new QVBoxLayout(ollamaBlock_);
    ollama->setContentsMargins(0, 0, 0, 0);
    ollama->setSpacing(10);
    ollamaAddress_ = makeBrandField(QString::fromLatin1(ollamaDefaultBaseURL));
    ollamaModel_ = makeBrandField(QString::fromLatin1(ollamaDefaultModel));
    ollama->addWidget(makeLabelledField(QStringLiteral("Ollama-Adresse"), ollamaAddress_));
    ollama->addWidget(makeLabelledField(QStringLiteral("Modell"), ollamaModel_));
    column->addWidget(ollamaBlock_);

    // The privacy note box.
    auto* privacyBox = new QFrame;
    privacyBox->setObjectName(QStringLiteral("privacyBox"));
    privacyBox->setStyleSheet(
        QStringLiteral(
            "QFrame#privacyBox { background: %1; border: 1px solid rgba(12,22,17,0.14); border-radius: 9px; }")
            .arg(rgb(Color::brandSurface())));
    auto* privacyRow = new QHBoxLayout(privacyBox);
    privacyRow->setContentsMargins(12, 10, 12, 10);
    privacyRow->setSpacing(8);
    privacyIcon_ = new QLabel;
    privacyIcon_->setFixedSize(14, 14);
    privacy_ = makeLabel(QString(), textFont(11.5), Color::brandMuted());
    privacy_->setObjectName(QStringLiteral("privacyNote"));
    privacy_->setWordWrap(true);
    privacyRow->addWidget(privacyIcon_, 0, Qt::AlignTop);
    privacyRow->addWidget(privacy_, 1);
    column->addWidget(privacyBox);
    column->addStretch(1);

    page->addWidget(body);
    page->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = makeScrollArea(content);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    AIBackendSettings& settings = model_.aiSettings();
    ollamaAddress_->setText(settings.ollamaBaseURL());
    ollamaModel_->setText(settings.ollamaModel());
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (const auto backend = aiBackendFromRawValue(picker_->itemData(index).toString())) {
            model_.aiSettings().setBackend(*backend);
        }
    });
    connect(ollamaAddress_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.aiSettings().setOllamaBaseURL(text); });
    connect(ollamaModel_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.aiSettings().setOllamaModel(text); });
    connect(&settings, &AIBackendSettings::backendChanged, this, &AISettingsView::refresh);
    connect(&settings, &AIBackendSettings::ollamaBaseURLChanged, this, &AISettingsView::refresh);
    connect(keyField_, &QLineEdit::textChanged, this, &AISettingsView::updateKeyControls);
    connect(keyField_, &QLineEdit::returnPressed, this, &AISettingsView::saveKey);
    connect(saveKeyButton_, &QAbstractButton::clicked, this, &AISettingsView::saveKey);
    connect(removeKeyButton_, &QAbstractButton::clicked, this, &AISettingsView::removeKey);
    refresh();
    updateKeyControls();
}

void AISettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshKeyStored();
    refresh();
}

QString AISettingsView::warningText() const { return warning_->isHidden() ? QString() : warning_->text(); }

QString AISettingsView::privacyText() const { return privacy_->text(); }

void AISettingsView::refresh() {
    const AIBackendSettings& settings = model_.aiSettings();
    const AIBackend backend = settings.backend();
    {
        const QSignalBlocker blocker(picker_);
        for (int i = 0; i < picker_->count(); ++i) {
            if (const auto item = aiBackendFromRawValue(picker_->itemData(i).toString())) {
                picker_->setItemText(i, backendLabel(*item));
            }
        }
        picker_->setCurrentIndex(picker_->findData(rawValue(backend)));
    }

    QString warning;
    if (backend == AIBackend::appleIntelligence && !onDeviceModelAvailable()) {
        warning = onDeviceModelAvailabilityMessage().toHtmlEscaped();
    } else if (backend == AIBackend::claudeCode && !claudeCLIFound()) {
        warning = QStringLiteral("Das ") + inlineCode(QStringLiteral("claude"))
                  + QStringLiteral("-CLI wurde nicht gefunden. Claude Code installieren oder ein "
                                   "anderes Backend wählen.");
    }
    warning_->setText(warning);
    warning_->setHidden(warning.isEmpty());
    warningIcon_->setHidden(warning.isEmpty());

    apiBlock_->setVisible(backend == AIBackend::claudeAPI);
    ollamaBlock_->setVisible(backend == AIBackend::ollama);

    const bool local = keepsPromptsLocal(settings);
    privacySymbol_ = local ? QStringLiteral("lock.shield") : QStringLiteral("cloud");
    privacyIcon_->setPixmap(symbolPixmap(privacySymbol_, QSize(12, 12), local ? Color::brandGreen() : Color::brandRed(),
                                         devicePixelRatioF()));
    privacy_->setText(privacyNote(settings));
}

void AISettingsView::updateKeyControls() {
    const bool typed = !trimWhitespace(keyField_->text()).isEmpty();
    saveKeyButton_->setEnabled(typed);
    saveKeyButton_->setToolTip(typed ? QString() : QStringLiteral("Erst einen Key eingeben."));
    removeKeyButton_->setVisible(keyStored_);
    keyField_->setPlaceholderText(keyStored_ ? QStringLiteral("•••••••••• (gespeichert)") : QStringLiteral("sk-ant-…"));
    keyFeedbackLabel_->setVisible(keyFeedback_.has_value());
    keyFeedbackLabel_->setText(keyFeedback_.value_or(QString()));
}

void AISettingsView::refreshKeyStored() {
    keyStored_ = readAPIKey().has_value();
    updateKeyControls();
}

bool AISettingsView::saveKey() {
    const QString typed = trimWhitespace(keyField_->text());
    if (typed.isEmpty()) return false;
    const bool stored = saveAPIKey(typed);
    if (stored) {
        keyField_->clear();
        keyStored_ = true;
        keyFeedback_ = QStringLiteral("Key gespeichert.");
    } else {
        keyFeedback_ = QStringLiteral("Speichern im Schlüsselbund fehlgeschlagen.");
    }
    updateKeyControls();
    return stored;
}

bool AISettingsView::hasUnsavedChanges() const { return !trimWhitespace(keyField_->text()).isEmpty(); }

void AISettingsView::discardUnsavedChanges() { keyField_->clear(); }

void AISettingsView::removeKey() {
    if (KeychainStore::remove(QLatin1String(apiKeyService), QLatin1String(apiKeyAccount))) {
        keyStored_ = false;
        keyField_->clear();
        keyFeedback_ = QStringLiteral("Key entfernt.");
    } else {
        keyFeedback_ = QStringLiteral("Entfernen fehlgeschlagen.");
    }
    updateKeyControls();
}

} // namespace ledra::app
