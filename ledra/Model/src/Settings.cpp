/*
 * Reads and writes the application's persisted settings through a QSettings the caller owns. Each
 * of the three settings objects reads its keys once in its constructor and falls back to a default
 * when a key is missing or has an unaccepted shape. Their setters update the cached value, write
 * the key and emit the matching change signal. The read helpers accept only the value shapes
 * QSettings, notably its INI backend, hands back. The backend enum converts to and from its stored
 * text through one table of all backends.
 */
#include "LedraModel/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace ledra::app {

namespace {

// The INI backend gives every scalar back as text: a string value is a QString.
std::optional<QString> readText(const QSettings& defaults, const char* key) {
    const QVariant value = defaults.value(QLatin1String(key));
    // A number or any other non-text value gives nothing, so the caller's default applies.
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}

// A Boolean stored by QSettings: a real bool, or the texts "true"/"false" that the INI
// backend turns it into. Any other value is not a Boolean.
std::optional<bool> readBool(const QSettings& defaults, const char* key) {
    const QVariant value = defaults.value(QLatin1String(key));
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true")) {
            return true;
        }
        if (value.toString() == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

// A list of texts: the INI backend gives a one-element list back as a plain text and
// an empty list as an invalid value.
std::optional<QStringList> readTextList(const QSettings& defaults, const char* key) {
    const QVariant value = defaults.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList();
    }
    if (value.typeId() == QMetaType::QString) {
        // An empty text counts as an empty list, and any other text as a list of one. Example: a
        // stored ["year"] reads back as "year", then as ["year"].
        return value.toString().isEmpty() ? QStringList{} : QStringList{value.toString()};
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList texts;
        for (const QVariant& element : value.toList()) {
            // One non-text element rejects the whole list.
            if (element.typeId() != QMetaType::QString) {
                return std::nullopt;
            }
            texts.append(element.toString());
        }
        return texts;
    }
    return std::nullopt;
}

} // namespace

QString rawValue(AIBackend backend) {
    switch (backend) {
    case AIBackend::appleIntelligence: return QStringLiteral("appleIntelligence");
    case AIBackend::claudeAPI: return QStringLiteral("claudeAPI");
    case AIBackend::claudeCode: return QStringLiteral("claudeCode");
    case AIBackend::ollama: return QStringLiteral("ollama");
    }
    // Reached only for a value outside the enumerators. The empty text matches no backend in
    // aiBackendFromRawValue.
    return {};
}

std::optional<AIBackend> aiBackendFromRawValue(const QString& text) {
    // Maps text back through rawValue, so both directions share one spelling per backend; a text
    // no backend spells gives nothing.
    for (AIBackend backend : allAIBackends()) {
        if (rawValue(backend) == text) {
            return backend;
        }
    }
    return std::nullopt;
}

const QList<AIBackend>& allAIBackends() {
    static const QList<AIBackend> all{AIBackend::appleIntelligence, AIBackend::claudeAPI, AIBackend::claudeCode,
                                      AIBackend::ollama};
    return all;
}

AIBackendError AIBackendError::unavailable(const QString& text) { return AIBackendError(text.toStdString()); }

bool onDeviceModelAvailable() { return false; }

QString onDeviceModelAvailabilityMessage() {
    return QStringLiteral("Auf diesem System ist kein geräteinternes Sprachmodell verfügbar.");
}

AIBackendSettings::AIBackendSettings(QSettings& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    const std::optional<QString> stored = readText(defaults, "ai.backend");
    const std::optional<AIBackend> parsed = stored ? aiBackendFromRawValue(*stored) : std::nullopt;
    // A missing or unknown stored backend falls back by availability. Since
    // onDeviceModelAvailable() returns false, that fallback is AIBackend::claudeCode.
    backend_ = parsed ? *parsed : (onDeviceModelAvailable() ? AIBackend::appleIntelligence : AIBackend::claudeCode);
    // Any stored text, even an empty one, is kept; only a missing or non-text value takes the
    // default.
    ollamaBaseURL_ = readText(defaults, "ai.ollama.baseURL").value_or(QLatin1String(ollamaDefaultBaseURL));
    ollamaModel_ = readText(defaults, "ai.ollama.model").value_or(QLatin1String(ollamaDefaultModel));
}

void AIBackendSettings::setBackend(AIBackend backend) {
    // Each setter writes and emits even when the value is unchanged, and it stores the value as
    // given.
    backend_ = backend;
    defaults_.setValue(QStringLiteral("ai.backend"), rawValue(backend));
    emit backendChanged();
}

void AIBackendSettings::setOllamaBaseURL(const QString& url) {
    ollamaBaseURL_ = url;
    defaults_.setValue(QStringLiteral("ai.ollama.baseURL"), url);
    emit ollamaBaseURLChanged();
}

void AIBackendSettings::setOllamaModel(const QString& model) {
    ollamaModel_ = model;
    defaults_.setValue(QStringLiteral("ai.ollama.model"), model);
    emit ollamaModelChanged();
}

StorageSettings::StorageSettings(QSettings& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    // Autosave defaults to on and XML export to off.
    autosaveEnabled_ = readBool(defaults, "storage.autosave").value_or(true);
    exportXML_ = readBool(defaults, "storage.exportXML").value_or(false);
    baseFolderPath_ = readText(defaults, "storage.baseFolder").value_or(defaultBaseFolderPath());
    const std::optional<QStringList> tokens = readTextList(defaults, "storage.pathTokens");
    // An empty stored list counts as missing, so storing an empty list reads back as the standard
    // tokens.
    pathTokens_ = tokens && !tokens->isEmpty() ? *tokens : standardPathTokens();
}

QString StorageSettings::defaultBaseFolderPath() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation gives an empty string when no documents folder is known. The path then
    // falls back to Documents/ledra under the home folder.
    if (!documents.isEmpty()) {
        return QDir(documents).filePath(QStringLiteral("ledra"));
    }
    return QDir(QDir::homePath()).filePath(QStringLiteral("Documents/ledra"));
}

QStringList StorageSettings::standardPathTokens() {
    return {QStringLiteral("year"), QStringLiteral("client"), QStringLiteral("project"), QStringLiteral("number")};
}

void StorageSettings::setAutosaveEnabled(bool enabled) {
    autosaveEnabled_ = enabled;
    defaults_.setValue(QStringLiteral("storage.autosave"), enabled);
    emit autosaveEnabledChanged();
}

void StorageSettings::setExportXML(bool enabled) {
    exportXML_ = enabled;
    defaults_.setValue(QStringLiteral("storage.exportXML"), enabled);
    emit exportXMLChanged();
}

void StorageSettings::setBaseFolderPath(const QString& path) {
    baseFolderPath_ = path;
    defaults_.setValue(QStringLiteral("storage.baseFolder"), path);
    emit baseFolderPathChanged();
}

void StorageSettings::setPathTokens(const QStringList& tokens) {
    pathTokens_ = tokens;
    defaults_.setValue(QStringLiteral("storage.pathTokens"), tokens);
    emit pathTokensChanged();
}

TemplateSettings::TemplateSettings(QSettings& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    // Going through the setter removes a stored empty id from the file, while the cached value
    // keeps the empty text. The signal it emits here reaches no connection yet.
    setDefaultTemplateID(readText(defaults, "template.defaultID"));
}

void TemplateSettings::setDefaultTemplateID(const std::optional<QString>& id) {
    defaultTemplateID_ = id;
    // An absent or empty id removes the key, so both read back as absent next time.
    if (id && !id->isEmpty()) {
        defaults_.setValue(QStringLiteral("template.defaultID"), *id);
    } else {
        defaults_.remove(QStringLiteral("template.defaultID"));
    }
    emit defaultTemplateIDChanged();
}

} // namespace ledra::app
