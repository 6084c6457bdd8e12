// libsecret first: glib uses "signals" as a name, which Qt defines as a macro.
#include <libsecret/secret.h>

#include "LedraModel/KeychainStore.h"

#include <cstring>

namespace ledra::app {

namespace {

// Items are keyed by the string attributes service and account, and the null-named entry ends the
// attribute list. The static instance gives every call the same schema.
const SecretSchema* schema() {
    static const SecretSchema theSchema = {
        "sarvo.ledra.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &theSchema;
}

// Drops a GError; its text is never passed on (it could echo attributes).
void dropError(GError* error) {
    if (error != nullptr) {
        g_error_free(error);
    }
}

} // namespace

// Returns nothing when the lookup fails, nothing is stored, or the stored value is empty or not
// valid UTF-8. The lookup's error is freed without being read.
std::optional<QString> KeychainStore::read(const QString& service, const QString& account) {
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", serviceText.constData(), "account", accountText.constData(), nullptr);
    dropError(error);
    if (value == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<QString> result;
    // An empty secret counts as absent.
    if (bytes != nullptr && length > 0 && g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
        result = QString::fromUtf8(bytes, static_cast<qsizetype>(length));
    }
    // The value is released only after its bytes have been copied into the QString.
    secret_value_unref(value);
    return result;
}

// Returns true only when libsecret reports success with no error set. A secret that does not
// survive a UTF-8 round trip is refused before anything is stored.
bool KeychainStore::save(const QString& secret, const QString& service, const QString& account) {
    const QByteArray bytes = secret.toUtf8();
    if (QString::fromUtf8(bytes) != secret) {
        return false; // lone surrogates: not representable without loss
    }
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    // The label shown in the keyring is the service followed by the account in parentheses.
    const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError* error = nullptr;
    // Stores into the default collection, replacing an item with the same attributes.
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error, "service",
        serviceText.constData(), "account", accountText.constData(), nullptr);
    // Released right after the store call, whether or not it succeeded.
    secret_value_unref(value);
    const bool ok = stored && error == nullptr;
    dropError(error);
    return ok;
}

// True unless libsecret sets an error, so removing an absent item also succeeds.
bool KeychainStore::remove(const QString& service, const QString& account) {
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    GError* error = nullptr;
    // FALSE without an error means that there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "service", serviceText.constData(), "account",
                               accountText.constData(), nullptr);
    const bool ok = error == nullptr;
    dropError(error);
    return ok;
}

// Surrounding whitespace is trimmed, and a blank entry removes the stored API key instead of
// saving an empty one.
bool saveAPIKey(const QString& typed) {
    const QString key = typed.trimmed();
    const QString service = QLatin1String(apiKeyService);
    const QString account = QLatin1String(apiKeyAccount);
    if (key.isEmpty()) {
        return KeychainStore::remove(service, account);
    }
    return KeychainStore::save(key, service, account);
}

// Uses the same service and account as saveAPIKey, so it returns what was last saved there.
std::optional<QString> readAPIKey() {
    return KeychainStore::read(QLatin1String(apiKeyService), QLatin1String(apiKeyAccount));
}

} // namespace ledra::app
