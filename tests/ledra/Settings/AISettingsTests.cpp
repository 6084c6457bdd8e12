// The AI pane without any keyring (the session bus points nowhere): the backend picker,
// the Ollama fields, the privacy note and a refused keyring write.
#include "SettingsFixture.h"
#include "Support/WidgetTestSupport.h"

#include "LedraModel/KeychainStore.h"
#include "Settings/AISettingsView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

using namespace ledra;
using namespace ledra::app;

namespace {

// PATH and HOME without any `claude` for the life of the object.
class NoClaudeOnThisMachine {
public:
    NoClaudeOnThisMachine() : path_(qgetenv("PATH")), home_(qgetenv("HOME")) {
        qputenv("PATH", empty_.path().toLocal8Bit());
        qputenv("HOME", empty_.path().toLocal8Bit());
    }
    ~NoClaudeOnThisMachine() {
        qputenv("PATH", path_);
        qputenv("HOME", home_);
    }

private:
    QTemporaryDir empty_;
    QByteArray path_;
    QByteArray home_;
};

class AISettingsTest : public test::SettingsTest {
protected:
    QString iniValue(const char* key) const {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        return ini.value(QLatin1String(key)).toString();
    }
    static void choose(AISettingsView& view, AIBackend backend) {
        QComboBox* picker = view.backendPicker();
        const int index = picker->findData(rawValue(backend));
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
};

} // namespace

TEST_F(AISettingsTest, BackendSwitchTakesEffectOnTheNextRequest) {
    AISettingsView view(*model);
    showAndWait(view);
    choose(view, AIBackend::claudeAPI);
    EXPECT_EQ(iniValue("ai.backend"), QStringLiteral("claudeAPI"));
    EXPECT_FALSE(view.claudeAPIBlock()->isHidden());
    EXPECT_TRUE(view.ollamaBlock()->isHidden());
    EXPECT_EQ(view.privacySymbol(), QStringLiteral("cloud"));
    EXPECT_TRUE(view.privacyText().contains(QStringLiteral("an Anthropic gesendet (Cloud)")));
    EXPECT_EQ(model->makeChatClient(), nullptr) << "no key in the keyring";
    EXPECT_EQ(model->lastError(),
              QStringLiteral("Kein Anthropic-API-Key hinterlegt — bitte in den Einstellungen (AI) ergänzen."));
    test::saveScreenshot(view, QStringLiteral("AISettingsViewClaudeAPI"));

    choose(view, AIBackend::ollama);
    EXPECT_EQ(iniValue("ai.backend"), QStringLiteral("ollama"));
    EXPECT_TRUE(view.claudeAPIBlock()->isHidden());
    EXPECT_FALSE(view.ollamaBlock()->isHidden());
    EXPECT_EQ(view.privacySymbol(), QStringLiteral("lock.shield"));
    EXPECT_NE(model->makeChatClient(), nullptr) << "the next request uses Ollama";
}

TEST_F(AISettingsTest, OllamaFieldsAndTheirPrivacyNote) {
    AISettingsView view(*model);
    model->aiSettings().setBackend(AIBackend::ollama);
    showAndWait(view);
    EXPECT_EQ(view.ollamaAddressField()->text(), QStringLiteral("http://127.0.0.1:11434"));
    EXPECT_EQ(view.ollamaModelField()->text(), QStringLiteral("qwen2.5:14b"));
    EXPECT_TRUE(view.privacyText().contains(QStringLiteral("lokal")));

    view.ollamaModelField()->selectAll();
    QTest::keyClick(view.ollamaModelField(), Qt::Key_Backspace);
    EXPECT_EQ(model->aiSettings().ollamaModel(), QString());
    EXPECT_EQ(iniValue("ai.ollama.model"), QString());
    EXPECT_EQ(view.ollamaModelField()->placeholderText(), QStringLiteral("qwen2.5:14b"));

    view.ollamaAddressField()->clear();
    QTest::keyClicks(view.ollamaAddressField(), QStringLiteral("http://gpu.example.net:11434"));
    EXPECT_EQ(iniValue("ai.ollama.baseURL"), QStringLiteral("http://gpu.example.net:11434"));
    EXPECT_EQ(view.privacySymbol(), QStringLiteral("cloud")) << "a remote server does not keep prompts local";
    EXPECT_TRUE(view.privacyText().contains(QStringLiteral("Ollama-Server")));
    test::saveScreenshot(view, QStringLiteral("AISettingsViewOllama"));
}

TEST_F(AISettingsTest, ClaudeCodeWithoutTheCLIWarnsAndSendsToTheCloud) {
    NoClaudeOnThisMachine noClaude;
    AISettingsView view(*model);
    model->aiSettings().setBackend(AIBackend::claudeCode);
    showAndWait(view);
    EXPECT_EQ(view.backendPicker()->currentText(), QStringLiteral("Claude Code (lokales CLI) — CLI fehlt"));
    EXPECT_TRUE(view.warningText().contains(QStringLiteral("-CLI wurde nicht gefunden. Claude Code installieren")));
    EXPECT_EQ(view.privacySymbol(), QStringLiteral("cloud")) << "the CLI sends prompts to Anthropic";
    EXPECT_EQ(AISettingsView::backendLabel(AIBackend::appleIntelligence),
              QStringLiteral("Apple Intelligence (on-device) — nicht verfügbar"));
    choose(view, AIBackend::appleIntelligence);
    EXPECT_EQ(view.warningText(), onDeviceModelAvailabilityMessage());
}

TEST_F(AISettingsTest, RefusedKeyringWriteSaysSoAndKeepsTheField) {
    model->aiSettings().setBackend(AIBackend::claudeAPI);
    AISettingsView view(*model);
    showAndWait(view);
    EXPECT_FALSE(view.keyStored());
    EXPECT_TRUE(view.removeKeyButton()->isHidden());
    EXPECT_EQ(view.keyField()->placeholderText(), QStringLiteral("sk-ant-…"));
    EXPECT_EQ(view.keyField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(view.saveKeyButton()->isEnabled());

    QTest::keyClick(view.keyField(), Qt::Key_Return);
    EXPECT_EQ(view.keyFeedback(), std::nullopt) << "Return on an empty field does nothing";
    QTest::keyClicks(view.keyField(), QStringLiteral("sk-ant-secret-123"));
    ASSERT_TRUE(view.saveKeyButton()->isEnabled());
    view.saveKeyButton()->click();
    EXPECT_EQ(view.keyFeedback(), QStringLiteral("Speichern im Schlüsselbund fehlgeschlagen."));
    EXPECT_FALSE(view.keyStored());
    EXPECT_EQ(view.keyField()->text(), QStringLiteral("sk-ant-secret-123"));
    EXPECT_FALSE(settingsFileText().contains("sk-ant-secret")) << "never written to the settings file";
    view.removeKey();
    EXPECT_EQ(view.keyFeedback(), QStringLiteral("Entfernen fehlgeschlagen."));
}
