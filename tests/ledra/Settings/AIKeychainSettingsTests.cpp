// The AI pane's API key on a real Secret Service (run under with-secret-service.sh).
#include "SettingsFixture.h"

#include "LedraModel/KeychainStore.h"
#include "Settings/AISettingsView.h"

#include <QLineEdit>
#include <QPushButton>

using namespace ledra;
using namespace ledra::app;

namespace {
using AIKeychainTest = test::SettingsTest;
} // namespace

TEST_F(AIKeychainTest, KeyIsStoredInTheKeyringOnlyAndNeverShown) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("LEDRA_REAL_KEYRING"));
    ASSERT_TRUE(KeychainStore::remove(QLatin1String(apiKeyService), QLatin1String(apiKeyAccount)));
    model->aiSettings().setBackend(AIBackend::claudeAPI);
    {
        AISettingsView view(*model);
        showAndWait(view);
        EXPECT_FALSE(view.keyStored());
        QTest::keyClicks(view.keyField(), QStringLiteral("  sk-ant-real-456 \t"));
        QTest::keyClick(view.keyField(), Qt::Key_Return);
        EXPECT_EQ(view.keyFeedback(), QStringLiteral("Key gespeichert."));
        EXPECT_TRUE(view.keyStored());
        EXPECT_TRUE(view.keyField()->text().isEmpty());
        EXPECT_EQ(view.keyField()->placeholderText(), QStringLiteral("•••••••••• (gespeichert)"));
        EXPECT_FALSE(view.removeKeyButton()->isHidden());
    }
    EXPECT_EQ(KeychainStore::read(QStringLiteral("sarvo.ledra"), QStringLiteral("anthropic-api-key")),
              QStringLiteral("sk-ant-real-456"));
    EXPECT_FALSE(settingsFileText().contains("sk-ant-real")) << "never in the settings file";
    EXPECT_NE(model->makeChatClient(), nullptr) << "the model reads the key from the keyring";

    // A new pane knows that a key is stored but never reads it into the field.
    AISettingsView view(*model);
    showAndWait(view);
    EXPECT_TRUE(view.keyStored());
    EXPECT_TRUE(view.keyField()->text().isEmpty());
    view.removeKeyButton()->click();
    EXPECT_EQ(view.keyFeedback(), QStringLiteral("Key entfernt."));
    EXPECT_FALSE(view.keyStored());
    EXPECT_EQ(readAPIKey(), std::nullopt);
    view.removeKey(); // nothing stored: still a success
    EXPECT_EQ(view.keyFeedback(), QStringLiteral("Key entfernt."));
    EXPECT_EQ(model->makeChatClient(), nullptr);
}
