// One secret text per service and account in the Secret Service (libsecret), the
// user's default collection. No cache and no plaintext fallback: without a reachable
// Secret Service reading yields nothing and saving answers false. Synchronous; the
// calls block on the session bus.
#pragma once

#include <QString>

#include <optional>

namespace ledra::app {

class KeychainStore {
public:
    // The stored text exactly as stored; nothing when there is no item, the service
    // refuses, or the secret is empty or not UTF-8.
    static std::optional<QString> read(const QString& service, const QString& account);
    // True when the item now holds the text (replaced in place when it existed).
    static bool save(const QString& secret, const QString& service, const QString& account);
    // True when no item is left (a missing item counts as success).
    static bool remove(const QString& service, const QString& account);
};

inline constexpr const char* apiKeyService = "sarvo.ledra";
inline constexpr const char* apiKeyAccount = "anthropic-api-key";

// Saves the Anthropic API key as typed: trimmed; a blank key removes the item.
// True when the keychain now reflects the input.
bool saveAPIKey(const QString& typed);
// The stored Anthropic API key, untrimmed; nothing when none is stored.
std::optional<QString> readAPIKey();

} // namespace ledra::app
