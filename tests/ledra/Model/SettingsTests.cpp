// The settings objects over a real INI file written by QSettings.
#include "LedraModel/Settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace ledra::app;

namespace {

struct IniFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ledra.ini"));

    // Writes values with a QSettings of its own, as an earlier run would have.
    void write(const std::function<void(QSettings&)>& fill) const {
        QSettings settings(path, QSettings::IniFormat);
        fill(settings);
        settings.sync();
    }
    QStringList keys() const {
        QSettings settings(path, QSettings::IniFormat);
        return settings.allKeys();
    }
    QVariant value(const QString& key) const {
        QSettings settings(path, QSettings::IniFormat);
        return settings.value(key);
    }
};

} // namespace

TEST(Settings, DefaultsOfAnEmptyStoreAreNotWritten) {
    IniFile ini;
    QSettings settings(ini.path, QSettings::IniFormat);
    AIBackendSettings ai(settings);
    StorageSettings storage(settings);
    TemplateSettings templates(settings);
    settings.sync();

    EXPECT_EQ(ai.backend(), AIBackend::claudeCode) << "no on-device model on Linux";
    // The setting's default is the AI layer's default server, as its text.
    EXPECT_EQ(ai.ollamaBaseURL(), QStringLiteral("http://127.0.0.1:11434"));
    EXPECT_EQ(ai.ollamaBaseURL().toStdString(), ledra::OllamaDefaults::baseURL);
    EXPECT_EQ(ai.ollamaModel(), QStringLiteral("qwen2.5:14b"));
    EXPECT_TRUE(storage.autosaveEnabled());
    EXPECT_FALSE(storage.exportXML());
    EXPECT_TRUE(storage.baseFolderPath().endsWith(QStringLiteral("/ledra")));
    EXPECT_EQ(storage.baseFolderPath(), StorageSettings::defaultBaseFolderPath());
    EXPECT_EQ(storage.pathTokens(), (QStringList{"year", "client", "project", "number"}));
    EXPECT_EQ(templates.defaultTemplateID(), std::nullopt);
    EXPECT_TRUE(ini.keys().isEmpty());
}

TEST(Settings, BackendFromStoredText) {
    const struct {
        QVariant stored;
        AIBackend expected;
    } cases[] = {
        {QStringLiteral("ollama"), AIBackend::ollama},
        {QStringLiteral("claudeAPI"), AIBackend::claudeAPI},
        {QStringLiteral("appleIntelligence"), AIBackend::appleIntelligence}, // stays, though unusable here
        {QStringLiteral("Ollama"), AIBackend::claudeCode},
        {QStringLiteral("gpt"), AIBackend::claudeCode},
        {QStringList{"ollama", "claudeAPI"}, AIBackend::claudeCode},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.write([&](QSettings& s) { s.setValue("ai.backend", c.stored); });
        QSettings settings(ini.path, QSettings::IniFormat);
        EXPECT_EQ(AIBackendSettings(settings).backend(), c.expected) << c.stored.toString().toStdString();
    }
}

TEST(Settings, AssignmentsWriteTheirKeysEvenWhenUnchanged) {
    IniFile ini;
    {
        QSettings settings(ini.path, QSettings::IniFormat);
        AIBackendSettings ai(settings);
        int changes = 0;
        QObject::connect(&ai, &AIBackendSettings::backendChanged, [&changes]() { ++changes; });
        ai.setBackend(ai.backend());
        EXPECT_EQ(changes, 1);
        ai.setOllamaModel(QString());
        StorageSettings storage(settings);
        storage.setExportXML(true);
        storage.setAutosaveEnabled(false);
        storage.setPathTokens({QStringLiteral("lit:Rechnungen, 2026"), QStringLiteral("number")});
        storage.setBaseFolderPath(QStringLiteral("/srv/export"));
    }
    QSettings settings(ini.path, QSettings::IniFormat);
    EXPECT_EQ(ini.value("ai.backend").toString(), QStringLiteral("claudeCode"));
    AIBackendSettings ai(settings);
    EXPECT_EQ(ai.ollamaModel(), QString()) << "a stored empty model stays empty";
    StorageSettings storage(settings);
    EXPECT_TRUE(storage.exportXML()) << "a Boolean that the INI file keeps as text";
    EXPECT_FALSE(storage.autosaveEnabled());
    EXPECT_EQ(storage.pathTokens(), (QStringList{"lit:Rechnungen, 2026", "number"}));
    EXPECT_EQ(storage.baseFolderPath(), QStringLiteral("/srv/export"));
}

TEST(Settings, StorageValuesOfTheWrongKindFallBack) {
    const struct {
        const char* name;
        std::function<void(QSettings&)> fill;
        std::function<void(const StorageSettings&)> check;
    } cases[] = {
        {"autosave as other text", [](QSettings& s) { s.setValue("storage.autosave", "nein"); },
         [](const StorageSettings& st) { EXPECT_TRUE(st.autosaveEnabled()); }},
        {"exportXML as other text", [](QSettings& s) { s.setValue("storage.exportXML", "ja"); },
         [](const StorageSettings& st) { EXPECT_FALSE(st.exportXML()); }},
        {"exportXML as number", [](QSettings& s) { s.setValue("storage.exportXML", 1); },
         [](const StorageSettings& st) { EXPECT_FALSE(st.exportXML()); }},
        {"autosave false survives INI", [](QSettings& s) { s.setValue("storage.autosave", false); },
         [](const StorageSettings& st) { EXPECT_FALSE(st.autosaveEnabled()); }},
        {"one-element list comes back as text",
         [](QSettings& s) { s.setValue("storage.pathTokens", QStringList{"number"}); },
         [](const StorageSettings& st) { EXPECT_EQ(st.pathTokens(), QStringList{"number"}); }},
        {"empty list comes back invalid", [](QSettings& s) { s.setValue("storage.pathTokens", QStringList{}); },
         [](const StorageSettings& st) { EXPECT_EQ(st.pathTokens(), StorageSettings::standardPathTokens()); }},
        {"tokens as a number", [](QSettings& s) { s.setValue("storage.pathTokens", 7); },
         [](const StorageSettings& st) { EXPECT_EQ(st.pathTokens(), StorageSettings::standardPathTokens()); }},
        {"empty base folder stays empty", [](QSettings& s) { s.setValue("storage.baseFolder", QString("")); },
         [](const StorageSettings& st) { EXPECT_EQ(st.baseFolderPath(), QString("")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini;
        ini.write(c.fill);
        const QStringList before = ini.keys();
        {
            QSettings settings(ini.path, QSettings::IniFormat);
            StorageSettings storage(settings);
            c.check(storage);
        }
        EXPECT_EQ(ini.keys(), before) << "fallbacks are not written back";
    }
}

TEST(Settings, EmptyTemplateIDIsRemovedAtStart) {
    IniFile ini;
    ini.write([](QSettings& s) { s.setValue("template.defaultID", QString("")); });
    {
        QSettings settings(ini.path, QSettings::IniFormat);
        TemplateSettings templates(settings);
        EXPECT_EQ(templates.defaultTemplateID(), QString(""));
        settings.sync();
        EXPECT_FALSE(ini.keys().contains("template.defaultID"));

        templates.setDefaultTemplateID(QStringLiteral("mein-layout"));
        settings.sync();
        EXPECT_EQ(ini.value("template.defaultID").toString(), QStringLiteral("mein-layout"));
        templates.setDefaultTemplateID(std::nullopt);
        settings.sync();
        EXPECT_FALSE(ini.keys().contains("template.defaultID"));
    }
    ini.write([](QSettings& s) { s.setValue("template.defaultID", QString("ledra-standard")); });
    QSettings settings(ini.path, QSettings::IniFormat);
    EXPECT_EQ(TemplateSettings(settings).defaultTemplateID(), QStringLiteral("ledra-standard"));
}

TEST(Settings, AIBackendRawValues) {
    QStringList raw;
    for (AIBackend backend : allAIBackends()) {
        raw << rawValue(backend);
        EXPECT_EQ(aiBackendFromRawValue(rawValue(backend)), backend);
    }
    EXPECT_EQ(raw, (QStringList{"appleIntelligence", "claudeAPI", "claudeCode", "ollama"}));
    EXPECT_EQ(aiBackendFromRawValue(QStringLiteral("CLAUDECODE")), std::nullopt);
    EXPECT_STREQ(AIBackendError::unavailable(QStringLiteral("Kein Schlüssel.")).what(), "Kein Schlüssel.");
}
