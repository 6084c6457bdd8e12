/*
 * Provides an on-device language model for this build that always reports systemTooOld and refuses
 * to make sessions, plus a chat client that runs one-shot, streaming and speaker-name requests
 * against any OnDeviceLanguageModel. Each request makes a fresh prewarmed session from its
 * instructions and runs under withTimeout with the chat's injected sleep function. Every request
 * passes through mapped, which turns guardrail and context-window generation errors into
 * SummarizationError cases and rethrows all others. Streaming runs on a detached thread that holds
 * a shared pointer to the chat, turns cumulative snapshots into appended pieces and ends the
 * stream with the failure, if any.
 */
#include "SarvoAI/OnDeviceModel.h"

#include "Platform/Text.h"
#include "SarvoAI/SummarizationError.h"
#include "SarvoAI/TimeLimit.h"

#include <thread>

namespace ledra {
namespace {

// Linux offers no on-device model.
class UnavailableModel : public OnDeviceLanguageModel {
public:
    Availability availability() const override { return Availability::systemTooOld; }
    // Always throws a generation error of kind other, which mapped rethrows unchanged, so callers
    // should check availability before asking for a session.
    std::unique_ptr<OnDeviceSession> makeSession(const std::string&) const override {
        throw OnDeviceGenerationError(OnDeviceGenerationError::Kind::other,
                                      "Apple Intelligence requires macOS 26 or later.");
    }
};

// Runs `operation` and maps the model's guardrail and context-window failures.
template <class Operation>
auto mapped(Operation&& operation) {
    // The return type follows operation's, so this also wraps lambdas returning void.
    try {
        return operation();
    } catch (const OnDeviceGenerationError& error) {
        if (error.kind() == OnDeviceGenerationError::Kind::guardrailViolation) {
            throw SummarizationError(SummarizationError::ContentFlagged{});
        }
        if (error.kind() == OnDeviceGenerationError::Kind::exceededContextWindowSize) {
            throw SummarizationError(SummarizationError::ContextWindowExceeded{});
        }
        // A bare rethrow keeps the original object and its kind; exceptions of other types never
        // reach this handler and propagate untouched.
        throw;
    }
}

} // namespace

std::shared_ptr<const OnDeviceLanguageModel> systemOnDeviceModel() {
    // A function-local static, built once on first call with thread-safe initialisation, so every
    // caller shares the one instance.
    static const auto model = std::make_shared<const UnavailableModel>();
    return model;
}

bool AppleIntelligenceModel::isAvailable(const OnDeviceLanguageModel& model) {
    return model.availability() == OnDeviceLanguageModel::Availability::available;
}

// Only the four actionable states get a message; available and otherReason both yield nullopt, so
// an unavailable model can still come back without a message.
std::optional<std::string> AppleIntelligenceModel::availabilityMessage(const OnDeviceLanguageModel& model) {
    switch (model.availability()) {
    case OnDeviceLanguageModel::Availability::systemTooOld: return "Apple Intelligence requires macOS 26 or later.";
    case OnDeviceLanguageModel::Availability::deviceNotEligible: return "This Mac does not support Apple Intelligence.";
    case OnDeviceLanguageModel::Availability::appleIntelligenceNotEnabled:
        return "Enable Apple Intelligence in System Settings.";
    case OnDeviceLanguageModel::Availability::modelNotReady:
        return "The on-device model is still downloading \u2014 try again shortly.";
    case OnDeviceLanguageModel::Availability::available:
    case OnDeviceLanguageModel::Availability::otherReason: break;
    }
    return std::nullopt;
}

AppleIntelligenceChat::AppleIntelligenceChat(double temperature, std::shared_ptr<const OnDeviceLanguageModel> model,
                                             SleepFunction sleep)
    : temperature_(temperature), model_(std::move(model)), sleep_(std::move(sleep)) {}

// Each call builds a new session, so no conversation state carries over between requests; prewarm
// is called before the session is handed out.
std::unique_ptr<OnDeviceSession> AppleIntelligenceChat::session(const std::string& instructions) const {
    auto made = model_->makeSession(instructions);
    made->prewarm();
    return made;
}

std::string AppleIntelligenceChat::completePrompt(const std::string& system, const std::string& prompt, int maxTokens,
                                                  const CancellationToken& cancel) {
    // The session is made inside mapped, so a failure from makeSession is mapped as well; respond
    // gets the token that withTimeout hands the inner lambda, under a 60-second limit.
    return mapped([&] {
        auto current = session(system);
        const OnDeviceGenerationOptions options{.temperature = temperature_, .maximumResponseTokens = maxTokens};
        return withTimeout(
            60, cancel, [&](const CancellationToken& token) { return current->respond(prompt, options, token); },
            sleep_);
    });
}

AsyncStream<std::string> AppleIntelligenceChat::stream(const std::string& system, const std::vector<ChatTurn>& turns,
                                                       int maxTokens, const CancellationToken& cancel) {
    auto [stream, producer] = AsyncStream<std::string>::make();
    // The consumer leaving cancels the request.
    CancellationSource stop;
    // stop is cancelled when the consumer goes away or, through the callback set up in the thread,
    // when the caller's cancel fires; generation watches stop's token, so either one ends it.
    producer.onConsumerGone([stop]() mutable { stop.cancel(); });
    // shared_from_this requires the chat to be owned by a shared_ptr; the captured pointer keeps
    // it alive after this call returns. The turns are flattened into one prompt before the thread
    // starts, and the detached thread is never joined.
    std::thread([self = std::static_pointer_cast<AppleIntelligenceChat>(shared_from_this()), system,
                 prompt = flattenTurns(turns), maxTokens, producer = std::move(producer), cancel, stop] {
        std::exception_ptr failure;
        try {
            // Registered inside the try, so a throw while registering still reaches finish; it
            // forwards the caller's cancel only while this block runs.
            CancellationCallback forward(cancel, [stop]() mutable { stop.cancel(); });
            mapped([&] {
                auto current = self->session(system);
                const OnDeviceGenerationOptions options{.temperature = self->temperature_,
                                                        .maximumResponseTokens = maxTokens};
                withTimeout(
                    120, stop.token(),
                    [&](const CancellationToken& token) {
                        // sent counts grapheme clusters already yielded. Each snapshot is the
                        // whole text so far, and only clusters past sent are passed on. Example:
                        // snapshots "Hel" then "Hello" yield "Hel" then "lo"; a snapshot no longer
                        // than sent yields nothing.
                        std::size_t sent = 0;
                        current->streamResponse(prompt, options, token, [&](const std::string& snapshot) {
                            const auto characters = graphemes(snapshot);
                            if (characters.size() <= sent) {
                                return;
                            }
                            // The pointer difference gives the byte offset in snapshot of the
                            // first cluster not yet sent.
                            const std::size_t offset = characters[sent].data() - snapshot.data();
                            producer.yield(snapshot.substr(offset));
                            sent = characters.size();
                        });
                    },
                    self->sleep_);
            });
        } catch (...) {
            // Mapped SummarizationErrors, timeouts and any other exception are all captured here;
            // failure stays null when generation ended without throwing.
            failure = std::current_exception();
        }
        producer.finish(std::move(failure));
    }).detach();
    return std::move(stream);
}

std::vector<InferredSpeakerName> AppleIntelligenceChat::inferSpeakerNames(const std::string& instructions,
                                                                          const std::string& prompt,
                                                                          const CancellationToken& cancel) {
    return mapped([&] {
        auto current = session(instructions);
        // A fixed temperature of 0.3 and 512 tokens, independent of the chat's temperature_.
        const OnDeviceGenerationOptions options{.temperature = 0.3, .maximumResponseTokens = 512};
        const auto generated = withTimeout(
            60, cancel,
            [&](const CancellationToken& token) { return current->respondSpeakerNames(prompt, options, token); },
            sleep_);
        std::vector<InferredSpeakerName> names;
        // Keeps the generated order; an empty assignment list gives an empty vector.
        for (const auto& entry : generated.assignments) {
            names.push_back({.label = entry.label, .name = entry.name});
        }
        return names;
    });
}

} // namespace ledra
