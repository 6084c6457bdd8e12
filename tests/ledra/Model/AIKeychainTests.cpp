// The Anthropic backend of the model's AI wording reads its key from the keychain
// (run under with-secret-service.sh).
#include "LedraModel/AppModel.h"
#include "LedraModel/KeychainStore.h"

#include "SarvoAI/AnthropicClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ledra;
using namespace ledra::app;

TEST(Keychain, ClaudeAPIClientOnlyWithAStoredKey) {
    QTemporaryDir dir;
    AppModel model(AppModelOptions{.settingsFile = dir.filePath("ledra.ini"),
                                   .databaseFile = std::filesystem::path(dir.filePath("ledra.sqlite").toStdString())});
    model.aiSettings().setBackend(AIBackend::claudeAPI);

    ASSERT_TRUE(saveAPIKey(QStringLiteral("sk-ant-test")));
    model.setLastError(std::nullopt);
    EXPECT_NE(std::dynamic_pointer_cast<ClaudeChatClient>(model.makeChatClient()), nullptr);
    EXPECT_EQ(model.lastError(), std::nullopt);

    ASSERT_TRUE(saveAPIKey(QString()));
    EXPECT_EQ(model.makeChatClient(), nullptr);
    EXPECT_EQ(model.lastError(),
              QStringLiteral("Kein Anthropic-API-Key hinterlegt — bitte in den Einstellungen (AI) ergänzen."));
}
