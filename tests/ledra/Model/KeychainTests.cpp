// The keychain store on a real Secret Service (run under with-secret-service.sh), and
// without any session bus.
#include "LedraModel/KeychainStore.h"

#include <gtest/gtest.h>

using namespace ledra::app;

namespace {
const QString service = QStringLiteral("sarvo.ledra.test");
}

TEST(Keychain, SaveReadReplaceAndDelete) {
    const QString account = QStringLiteral("save-read");
    EXPECT_EQ(KeychainStore::read(service, account), std::nullopt);

    ASSERT_TRUE(KeychainStore::save(QStringLiteral("  sk-first \n"), service, account));
    EXPECT_EQ(KeychainStore::read(service, account), QStringLiteral("  sk-first \n")) << "read is untrimmed";

    ASSERT_TRUE(KeychainStore::save(QStringLiteral("sk-second-ä"), service, account));
    EXPECT_EQ(KeychainStore::read(service, account), QStringLiteral("sk-second-ä")) << "replaced in place";
    EXPECT_EQ(KeychainStore::read(service, QStringLiteral("other-account")), std::nullopt);

    EXPECT_TRUE(KeychainStore::remove(service, account));
    EXPECT_EQ(KeychainStore::read(service, account), std::nullopt);
    EXPECT_TRUE(KeychainStore::remove(service, account)) << "deleting a missing item succeeds";
}

TEST(Keychain, EmptySecretReadsAsNothing) {
    const QString account = QStringLiteral("empty");
    ASSERT_TRUE(KeychainStore::save(QString(), service, account));
    EXPECT_EQ(KeychainStore::read(service, account), std::nullopt);
    EXPECT_TRUE(KeychainStore::remove(service, account));
}

TEST(Keychain, APIKeyIsTrimmedAndBlankRemovesIt) {
    EXPECT_TRUE(saveAPIKey(QStringLiteral("   \n"))) << "blank with no item stored";
    ASSERT_TRUE(saveAPIKey(QStringLiteral(" \tsk-ant-123\n")));
    EXPECT_EQ(readAPIKey(), QStringLiteral("sk-ant-123"));
    EXPECT_EQ(KeychainStore::read(QStringLiteral("sarvo.ledra"), QStringLiteral("anthropic-api-key")),
              QStringLiteral("sk-ant-123"));
    EXPECT_TRUE(saveAPIKey(QString()));
    EXPECT_EQ(readAPIKey(), std::nullopt);
}

TEST(KeychainWithoutBus, RefusesWithoutAnyFallback) {
    const QString account = QStringLiteral("no-bus");
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("sk-secret"), service, account));
    EXPECT_EQ(KeychainStore::read(service, account), std::nullopt);
    EXPECT_FALSE(KeychainStore::remove(service, account));
    EXPECT_FALSE(saveAPIKey(QStringLiteral("sk-secret")));
    EXPECT_EQ(readAPIKey(), std::nullopt);
}
