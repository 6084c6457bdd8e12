#pragma once

// The on-device language-model backend: the model behind an interface of our own (on
// Linux the system has none and reports itself unavailable), the chat over it, and the
// speaker-name inference by guided generation.

#include "Platform/Async.h"
#include "SarvoAI/LLMChat.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledra {

// Generation settings of one request.
struct OnDeviceGenerationOptions {
    double probabilityThreshold = 0.9; // random sampling, no seed
    double temperature = 1.0;
    int maximumResponseTokens = 0; // passed on unchanged
};

// A failure the model reports for a request.
class OnDeviceGenerationError : public std::runtime_error {
public:
    enum class Kind { guardrailViolation, exceededContextWindowSize, other };
    OnDeviceGenerationError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// One speaker label and the name the model gave it (absent when it gave null).
struct SpeakerNameAssignment {
    std::string label;
    std::optional<std::string> name;
    friend bool operator==(const SpeakerNameAssignment&, const SpeakerNameAssignment&) = default;
};
// The guided-generation result: at most 8 entries, one per label of the task.
struct SpeakerNameAssignments {
    std::vector<SpeakerNameAssignment> assignments;
};

// One session on the model with fixed instructions; used for one request only.
class OnDeviceSession {
public:
    virtual ~OnDeviceSession() = default;
    virtual void prewarm() = 0;
    // The whole answer.
    virtual std::string respond(const std::string& prompt, const OnDeviceGenerationOptions& options,
                                const CancellationToken& cancel) = 0;
    // Hands over cumulative snapshots of the answer (each the whole text so far).
    virtual void streamResponse(const std::string& prompt, const OnDeviceGenerationOptions& options,
                                const CancellationToken& cancel,
                                const std::function<void(const std::string& snapshot)>& onSnapshot) = 0;
    // A value of the speaker-name schema, the schema included in the prompt.
    virtual SpeakerNameAssignments respondSpeakerNames(const std::string& prompt,
                                                       const OnDeviceGenerationOptions& options,
                                                       const CancellationToken& cancel) = 0;
};

// The system's on-device model.
class OnDeviceLanguageModel {
public:
    enum class Availability {
        available,
        systemTooOld,
        deviceNotEligible,
        appleIntelligenceNotEnabled,
        modelNotReady,
        otherReason
    };
    virtual ~OnDeviceLanguageModel() = default;
    virtual Availability availability() const = 0;
    // A session with no tools and the given instructions (general use, permissive guardrails).
    virtual std::unique_ptr<OnDeviceSession> makeSession(const std::string& instructions) const = 0;
};

// The model this system offers: on Linux one that is never available.
std::shared_ptr<const OnDeviceLanguageModel> systemOnDeviceModel();

namespace AppleIntelligenceModel {
// Whether the on-device model can be used now.
bool isAvailable(const OnDeviceLanguageModel& model = *systemOnDeviceModel());
// Why it cannot, in English; absent when it can or the reason is not a known one.
std::optional<std::string> availabilityMessage(const OnDeviceLanguageModel& model = *systemOnDeviceModel());
} // namespace AppleIntelligenceModel

// A speaker label with the inferred name, if any.
struct InferredSpeakerName {
    std::string label;
    std::optional<std::string> name;
    friend bool operator==(const InferredSpeakerName&, const InferredSpeakerName&) = default;
};

// Names anonymous speaker labels from the material in the prompt.
class StructuredNameInference {
public:
    virtual ~StructuredNameInference() = default;
    virtual std::vector<InferredSpeakerName> inferSpeakerNames(const std::string& instructions,
                                                               const std::string& prompt,
                                                               const CancellationToken& cancel = {}) = 0;
};

// LLMChat on the on-device model: a fresh session per request, 60 s per completion and
// 120 s per stream (TimedOut), the guardrail and context-window failures mapped to
// ContentFlagged and ContextWindowExceeded, other errors unchanged.
class AppleIntelligenceChat : public LLMChat, public StructuredNameInference {
public:
    explicit AppleIntelligenceChat(double temperature,
                                   std::shared_ptr<const OnDeviceLanguageModel> model = systemOnDeviceModel(),
                                   SleepFunction sleep = sleepFor);

    double temperature() const { return temperature_; }
    int inputBudget() const override { return 3000; }
    // The answer's growth per snapshot, cut at character boundaries; the consumer leaving
    // cancels the request.
    AsyncStream<std::string> stream(const std::string& system, const std::vector<ChatTurn>& turns, int maxTokens,
                                    const CancellationToken& cancel = {}) override;
    // The model's assignments in its order, at temperature 0.3 and 512 tokens within 60 s.
    std::vector<InferredSpeakerName> inferSpeakerNames(const std::string& instructions, const std::string& prompt,
                                                       const CancellationToken& cancel = {}) override;

protected:
    std::string completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                               const CancellationToken& cancel) override;

private:
    std::unique_ptr<OnDeviceSession> session(const std::string& instructions) const;

    double temperature_;
    std::shared_ptr<const OnDeviceLanguageModel> model_;
    SleepFunction sleep_;
};

} // namespace ledra
