// AI wording of the automatic lines: the chat client of the selected backend and the
// describer's suggestions.
#include "LedraModel/AppModel.h"

#include "BackgroundRun.h"
#include "LedraAI/LineDescriber.h"
#include "LedraModel/DateTexts.h"
#include "LedraModel/KeychainStore.h"
#include "LedraModel/Settings.h"
#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Text.h"
#include "Rendering/InvoiceContextBuilder.h"
#include "SarvoAI/AnthropicClient.h"
#include "SarvoAI/ClaudeCode.h"
#include "SarvoAI/HTTPClient.h"
#include "SarvoAI/Ollama.h"
#include "SarvoAI/OnDeviceModel.h"

#include "SarvoAI/TimeLimit.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace ledra::app {

namespace {

const QString noBackendText = QStringLiteral("Kein AI-Backend verfügbar.");

// The meeting URNs of a line; empty when absent or not a JSON array of texts.
std::vector<std::string> meetingURNs(const InvoiceLineRecord& line) {
    return jsonTextArray(line.sourceMeetingURNsJSON).value_or(std::vector<std::string>{});
}

// The whole recap of the meeting as UTF-8 text; nothing when it is missing or unreadable.
std::optional<std::string> recapText(const SuiteAccess& suite, const std::string& meetingURN) {
    try {
        const auto file = suite.recapFile(meetingURN);
        if (!file) return std::nullopt;
        std::string text = readFile(*file);
        if (!isValidUTF8(text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string lastSegment(const std::string& urn) {
    const auto slash = urn.rfind('/');
    return slash == std::string::npos ? urn : urn.substr(slash + 1);
}

} // namespace

std::shared_ptr<LLMChat> AppModel::makeChatClient() {
    switch (aiSettings().backend()) {
    case AIBackend::appleIntelligence: {
        const auto model = systemOnDeviceModel();
        if (AppleIntelligenceModel::isAvailable(*model)) {
            return std::make_shared<AppleIntelligenceChat>(0.4, model);
        }
        const auto message = AppleIntelligenceModel::availabilityMessage(*model);
        setLastError(message ? QString::fromStdString(*message)
                             : QStringLiteral("Apple Intelligence ist nicht verfügbar."));
        return nullptr;
    }
    case AIBackend::claudeAPI: {
        const std::optional<QString> key = readAPIKey();
        if (!key || key->isEmpty()) {
            setLastError(
                QStringLiteral("Kein Anthropic-API-Key hinterlegt — bitte in den Einstellungen (AI) ergänzen."));
            return nullptr;
        }
        return std::make_shared<ClaudeChatClient>(AnthropicClient(key->toStdString(), ClaudeModel::haiku,
                                                                  std::make_shared<URLSessionHTTPClient>(),
                                                                  AnthropicClient::defaultEndpoint));
    }
    case AIBackend::claudeCode: {
        // The client runs the file the locator found, so the command that runs is the
        // one that was checked, whatever the child's search path holds.
        const std::optional<std::string> executable = ClaudeCodeLocator::find("claude");
        if (!executable) {
            setLastError(QStringLiteral("Das `claude`-CLI wurde nicht gefunden — bitte Claude Code installieren "
                                        "oder ein anderes Backend wählen."));
            return nullptr;
        }
        return std::make_shared<ClaudeCodeChat>(*executable, ClaudeCodeChat::defaultModel,
                                                std::make_shared<ProcessCommandRunner>());
    }
    case AIBackend::ollama: {
        OllamaClient client(OllamaDefaults::modelOr(aiSettings().ollamaModel().toStdString()),
                            OllamaDefaults::baseURLOr(aiSettings().ollamaBaseURL().toStdString()),
                            std::make_shared<URLSessionHTTPClient>());
        client.contextWindow = 8192;
        return std::make_shared<OllamaChatClient>(std::move(client));
    }
    }
    setLastError(noBackendText);
    return nullptr;
}

QCoro::Task<std::vector<LineSuggestion>> AppModel::suggestDescriptions(QString invoiceID, CancellationToken cancel) {
    // The backend first: with no usable backend its reason wins over missing lines.
    std::shared_ptr<LLMChat> chat = makeChatClient();
    if (!chat) {
        throw AIBackendError::unavailable(lastError_.value_or(noBackendText));
    }

    std::vector<InvoiceLineRecord> autoLines;
    if (const auto found = linesByInvoice_.find(invoiceID.toStdString()); found != linesByInvoice_.end()) {
        std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(autoLines),
                     [](const InvoiceLineRecord& line) { return line.origin == "auto"; });
    }
    if (autoLines.empty()) {
        throw LineDescriberError(LineDescriberError::NoLines{});
    }

    QPointer<AppModel> self(this);
    const CancellationToken released = aiWork_.token();
    const double deadlineSeconds = std::chrono::duration<double>(options_.aiRequestDeadline).count();

    // The recap files are read off the GUI thread; the work is built before co_await
    // (g++ 12 destroys a capturing temporary inside the awaited expression twice).
    auto contextWork = [suite = suite_, lines = std::move(autoLines), engagement = engagementName(invoiceID),
                        period = deliveryPeriodText(invoiceID)]() {
        return makeLineContexts(*suite, lines, engagement, period);
    };
    auto contextsTask = attemptInBackground(*userWork_, std::move(contextWork));
    auto built = co_await contextsTask;
    if (!self) {
        throw OperationCancelled();
    }
    if (built.error) {
        std::rethrow_exception(built.error);
    }

    // The describer blocks on the backend's network call or child process, under the
    // request's deadline; the caller's cancel and the model's release end it early (the
    // transfer is aborted, the child's process group killed). Its errors reach the
    // caller unchanged; the deadline ends it with the AI layer's time-out error.
    auto describeWork = [describer = LineDescriber{.chat = std::move(chat), .recapCap = 2000, .maxTokens = 1024},
                         contexts = std::move(*built.value), released, cancel, deadlineSeconds]() {
        CancellationSource request;
        const CancellationCallback onRelease(released, [request]() mutable { request.cancel(); });
        const CancellationCallback onCancel(cancel, [request]() mutable { request.cancel(); });
        return withTimeout(deadlineSeconds, request.token(),
                           [&](const CancellationToken& token) { return describer.describe(contexts, token); });
    };
    auto describedTask = attemptInBackground(*userWork_, std::move(describeWork));
    auto described = co_await describedTask;
    if (described.error) {
        std::rethrow_exception(described.error);
    }
    co_return std::move(*described.value);
}

std::optional<InvoiceRecord> AppModel::invoiceForAI(const QString& invoiceID) const {
    const std::string id = invoiceID.toStdString();
    const auto draft = std::find_if(drafts_.begin(), drafts_.end(), [&](const InvoiceRecord& r) { return r.id == id; });
    if (draft != drafts_.end()) return *draft;
    try {
        return invoiceStore_.fetch(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string AppModel::engagementName(const QString& invoiceID) const {
    const auto invoice = invoiceForAI(invoiceID);
    if (!invoice || !invoice->engagementURN) return {};
    std::map<std::string, std::string> titles;
    try {
        titles = suite_->engagementTitles();
    } catch (const std::exception&) {
        return {};
    }
    const auto title = titles.find(lastSegment(*invoice->engagementURN));
    return title == titles.end() ? std::string() : title->second;
}

std::string AppModel::deliveryPeriodText(const QString& invoiceID) const {
    const auto invoice = invoiceForAI(invoiceID);
    if (!invoice) return {};
    return app::deliveryPeriodText(*invoice).value_or(QString()).toStdString();
}

std::vector<LineContext> AppModel::makeLineContexts(const SuiteAccess& suite,
                                                    const std::vector<InvoiceLineRecord>& lines,
                                                    const std::string& engagementName, const std::string& period) {
    std::vector<LineContext> contexts;
    contexts.reserve(lines.size());
    for (const InvoiceLineRecord& line : lines) {
        std::vector<std::string> recaps;
        for (const std::string& urn : meetingURNs(line)) {
            if (auto text = recapText(suite, urn)) recaps.push_back(std::move(*text));
        }
        contexts.push_back(LineContext{.lineID = line.id,
                                       .currentDescription = line.description.value_or(""),
                                       .hours = hoursText(line.quantityMinutes.value_or(0)),
                                       .engagementName = engagementName,
                                       .dayOrPeriod = period,
                                       .entryDescriptions = {},
                                       .recapExcerpts = std::move(recaps)});
    }
    return contexts;
}

std::string AppModel::hoursText(int64_t minutes) {
    // The quantity as the invoice prints it.
    return InvoiceContextBuilder::quantityText(minutes, QuantityUnit::hours);
}

} // namespace ledra::app
