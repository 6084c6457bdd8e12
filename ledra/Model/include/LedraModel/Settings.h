// The user settings: typed views of a few keys of the per-user QSettings (INI) store.
// Every assignment writes its key at once; reading never fails: a missing, ill-typed
// or unknown value falls back to its default, which is not written back.
// All three objects live on the GUI thread; the QSettings they get must outlive them.
#pragma once

#include "SarvoAI/Ollama.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

class QSettings;

namespace ledra::app {

enum class AIBackend { appleIntelligence, claudeAPI, claudeCode, ollama };

// "appleIntelligence", "claudeAPI", "claudeCode", "ollama".
QString rawValue(AIBackend backend);
// Exact, case-sensitive match of a raw value; nullopt otherwise.
std::optional<AIBackend> aiBackendFromRawValue(const QString& text);
// The four backends in declared order.
const QList<AIBackend>& allAIBackends();

// No chat client can be made for the chosen backend; what() is the carried German text.
class AIBackendError : public std::runtime_error {
public:
    enum class Kind { unavailable };
    static AIBackendError unavailable(const QString& text);
    Kind kind() const { return Kind::unavailable; }

private:
    using std::runtime_error::runtime_error;
};

// Whether the on-device language model can be used; never on Linux.
bool onDeviceModelAvailable();
// The on-device model's own reason for being unavailable.
QString onDeviceModelAvailabilityMessage();

// The AI layer's own defaults, so the setting and the client agree.
inline constexpr const char* ollamaDefaultBaseURL = OllamaDefaults::baseURL;
inline constexpr const char* ollamaDefaultModel = OllamaDefaults::model;

// "ai.backend", "ai.ollama.baseURL", "ai.ollama.model".
class AIBackendSettings : public QObject {
    Q_OBJECT
public:
    explicit AIBackendSettings(QSettings& defaults, QObject* parent = nullptr);

    AIBackend backend() const { return backend_; }
    QString ollamaBaseURL() const { return ollamaBaseURL_; }
    QString ollamaModel() const { return ollamaModel_; }

    // Each writes its key even when the value is unchanged.
    void setBackend(AIBackend backend);
    void setOllamaBaseURL(const QString& url);
    void setOllamaModel(const QString& model);

signals:
    void backendChanged();
    void ollamaBaseURLChanged();
    void ollamaModelChanged();

private:
    QSettings& defaults_;
    AIBackend backend_;
    QString ollamaBaseURL_;
    QString ollamaModel_;
};

// "storage.autosave", "storage.exportXML", "storage.baseFolder", "storage.pathTokens".
class StorageSettings : public QObject {
    Q_OBJECT
public:
    explicit StorageSettings(QSettings& defaults, QObject* parent = nullptr);

    // The documents folder plus "ledra" (home + "/Documents/ledra" without one).
    static QString defaultBaseFolderPath();
    // "year", "client", "project", "number".
    static QStringList standardPathTokens();

    bool autosaveEnabled() const { return autosaveEnabled_; }
    bool exportXML() const { return exportXML_; }
    QString baseFolderPath() const { return baseFolderPath_; }
    QStringList pathTokens() const { return pathTokens_; }

    void setAutosaveEnabled(bool enabled);
    void setExportXML(bool enabled);
    void setBaseFolderPath(const QString& path);
    void setPathTokens(const QStringList& tokens);

signals:
    void autosaveEnabledChanged();
    void exportXMLChanged();
    void baseFolderPathChanged();
    void pathTokensChanged();

private:
    QSettings& defaults_;
    bool autosaveEnabled_ = true;
    bool exportXML_ = false;
    QString baseFolderPath_;
    QStringList pathTokens_;
};

// "template.defaultID"; an empty or absent value removes the key.
class TemplateSettings : public QObject {
    Q_OBJECT
public:
    explicit TemplateSettings(QSettings& defaults, QObject* parent = nullptr);

    std::optional<QString> defaultTemplateID() const { return defaultTemplateID_; }
    void setDefaultTemplateID(const std::optional<QString>& id);

signals:
    void defaultTemplateIDChanged();

private:
    QSettings& defaults_;
    std::optional<QString> defaultTemplateID_;
};

} // namespace ledra::app
