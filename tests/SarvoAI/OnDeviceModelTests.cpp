// The on-device chat over a scripted model.
#include "SarvoAI/OnDeviceModel.h"
#include "SarvoAI/SummarizationError.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace ledra;

namespace {

// State shared by the test, FakeModel and every FakeSession it makes; the mutex guards the appends
// to the instruction, option and prompt lists.
struct Script {
    std::mutex mutex;
    std::vector<std::string> instructions;
    std::vector<OnDeviceGenerationOptions> options;
    std::vector<std::string> prompts;
    // Returned by respond; the tests check that it comes back untrimmed.
    std::string answer = "answer";
    // Passed to onSnapshot in order by streamResponse, each one the model's full text so far.
    std::vector<std::string> snapshots;
    SpeakerNameAssignments names;
    // When set, every request ends with this generation error after it has been recorded.
    std::optional<OnDeviceGenerationError::Kind> failure;
    // When set, every request spins until its token is cancelled and then throws
    // OperationCancelled, modelling a model that never finishes.
    bool waitForCancel = false;
};

class FakeSession : public OnDeviceSession {
public:
    explicit FakeSession(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void prewarm() override {}
    std::string respond(const std::string& prompt, const OnDeviceGenerationOptions& options,
                        const CancellationToken& cancel) override {
        record(prompt, options, cancel);
        return script_->answer;
    }
    void streamResponse(const std::string& prompt, const OnDeviceGenerationOptions& options,
                        const CancellationToken& cancel,
                        const std::function<void(const std::string&)>& onSnapshot) override {
        // All snapshots go out before the request is recorded, so any failure or cancellation
        // raised by record comes after the last snapshot.
        for (const auto& snapshot : script_->snapshots)
            onSnapshot(snapshot);
        record(prompt, options, cancel);
    }
    SpeakerNameAssignments respondSpeakerNames(const std::string& prompt, const OnDeviceGenerationOptions& options,
                                               const CancellationToken& cancel) override {
        record(prompt, options, cancel);
        return script_->names;
    }

private:
    // Records under the lock, then applies the scripted wait or failure; waitForCancel is checked
    // first, so it wins when both are set.
    void record(const std::string& prompt, const OnDeviceGenerationOptions& options, const CancellationToken& cancel) {
        {
            std::lock_guard lock(script_->mutex);
            script_->prompts.push_back(prompt);
            script_->options.push_back(options);
        }
        if (script_->waitForCancel) {
            while (!cancel.isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw OperationCancelled();
        }
        if (script_->failure) throw OnDeviceGenerationError(*script_->failure, "generation failed");
    }
    std::shared_ptr<Script> script_;
};

class FakeModel : public OnDeviceLanguageModel {
public:
    explicit FakeModel(std::shared_ptr<Script> script, Availability availability = Availability::available)
        : script_(std::move(script)), availability_(availability) {}
    Availability availability() const override { return availability_; }
    // Each new session logs its instructions, which lets tests count sessions and see that every
    // request gets a fresh one.
    std::unique_ptr<OnDeviceSession> makeSession(const std::string& instructions) const override {
        std::lock_guard lock(script_->mutex);
        script_->instructions.push_back(instructions);
        return std::make_unique<FakeSession>(script_);
    }

private:
    std::shared_ptr<Script> script_;
    Availability availability_;
};

// A timer that fires at once.
bool instantTimeout(std::chrono::nanoseconds, const CancellationToken&) { return true; }

// Reads the stream to its end and returns the pieces seen. An exception is stored in failure
// instead of being thrown, so pieces received before it are still returned.
std::vector<std::string> drain(AsyncStream<std::string> stream, std::exception_ptr& failure) {
    std::vector<std::string> pieces;
    try {
        while (auto piece = stream.next())
            pieces.push_back(*piece);
    } catch (...) {
        failure = std::current_exception();
    }
    return pieces;
}

TEST(OnDeviceModel, LinuxReportsTheModelUnavailable) {
    // The static check needs no model and reports the model unavailable here.
    EXPECT_FALSE(AppleIntelligenceModel::isAvailable());
    EXPECT_EQ(AppleIntelligenceModel::availabilityMessage(), "Apple Intelligence requires macOS 26 or later.");
    auto script = std::make_shared<Script>();
    using A = OnDeviceLanguageModel::Availability;
    // Only the three known reasons have a message; available and otherReason give none.
    const std::vector<std::pair<A, std::optional<std::string>>> cases = {
        {A::available, std::nullopt},
        {A::deviceNotEligible, "This Mac does not support Apple Intelligence."},
        {A::appleIntelligenceNotEnabled, "Enable Apple Intelligence in System Settings."},
        {A::modelNotReady, "The on-device model is still downloading \u2014 try again shortly."},
        {A::otherReason, std::nullopt},
    };
    for (const auto& [availability, message] : cases) {
        FakeModel model(script, availability);
        EXPECT_EQ(AppleIntelligenceModel::availabilityMessage(model), message);
        EXPECT_EQ(AppleIntelligenceModel::isAvailable(model), availability == A::available);
    }
}

TEST(OnDeviceModel, CompletionUsesAFreshSessionTheTemperatureAndTheTokenLimit) {
    auto script = std::make_shared<Script>();
    script->answer = "  raw answer \n";
    auto chat = std::make_shared<AppleIntelligenceChat>(0.4, std::make_shared<FakeModel>(script));
    // The on-device input budget is 3000.
    EXPECT_EQ(chat->inputBudget(), 3000);
    // The answer comes back untrimmed, and options[0] shows the token limit is passed on even when
    // negative.
    EXPECT_EQ(chat->complete("system text", "prompt", -5), "  raw answer \n");
    EXPECT_EQ(chat->complete("s2", std::vector<ChatTurn>{{.content = "one turn"}}, 7), "  raw answer \n");
    // Two instruction entries mean each call made its own session with its own system text.
    ASSERT_EQ(script->instructions, (std::vector<std::string>{"system text", "s2"}));
    // A single turn goes out as its bare content, matching what flattenTurns does for one turn.
    EXPECT_EQ(script->prompts[1], "one turn");
    EXPECT_EQ(script->options[0].temperature, 0.4);
    EXPECT_EQ(script->options[0].probabilityThreshold, 0.9);
    EXPECT_EQ(script->options[0].maximumResponseTokens, -5);
}

TEST(OnDeviceModel, FailuresAreMappedAndTheTimeLimitEndsTheRequest) {
    using K = OnDeviceGenerationError::Kind;
    auto script = std::make_shared<Script>();
    auto chat = std::make_shared<AppleIntelligenceChat>(0.4, std::make_shared<FakeModel>(script));
    // guardrailViolation maps to ContentFlagged. The inner catch checks the case and rethrows, so
    // EXPECT_THROW still sees the type.
    script->failure = K::guardrailViolation;
    EXPECT_THROW(
        try { chat->complete("s", "p", 10); } catch (const SummarizationError& e) {
            EXPECT_TRUE(e.is<SummarizationError::ContentFlagged>());
            throw;
        },
        SummarizationError);
    // exceededContextWindowSize maps to ContextWindowExceeded, on the speaker-name path too.
    script->failure = K::exceededContextWindowSize;
    try {
        chat->inferSpeakerNames("i", "p");
        ADD_FAILURE();
    } catch (const SummarizationError& e) {
        EXPECT_TRUE(e.is<SummarizationError::ContextWindowExceeded>());
    }
    // Other kinds are not mapped and escape as the raw OnDeviceGenerationError.
    script->failure = K::other;
    EXPECT_THROW(chat->complete("s", "p", 10), OnDeviceGenerationError);

    script->failure.reset();
    script->waitForCancel = true;
    // With a timer that fires at once, the session's spin sees its token cancelled and throws
    // OperationCancelled, and the chat reports that as TimedOut.
    auto timed = std::make_shared<AppleIntelligenceChat>(0.4, std::make_shared<FakeModel>(script), instantTimeout);
    try {
        timed->complete("s", "p", 10);
        ADD_FAILURE();
    } catch (const SummarizationError& e) {
        EXPECT_TRUE(e.is<SummarizationError::TimedOut>());
    }
    std::exception_ptr failure;
    // The stream reports the same timeout from next() rather than when the stream is created.
    drain(timed->stream("s", {{.content = "p"}}, 10), failure);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const SummarizationError& e) {
        EXPECT_TRUE(e.is<SummarizationError::TimedOut>());
    }
}

TEST(OnDeviceModel, StreamSendsTheGrowthOfEachSnapshotAtCharacterBoundaries) {
    struct Case {
        std::vector<std::string> snapshots;
        std::vector<std::string> pieces;
    };
    // Each piece is the text beyond the longest snapshot already sent, not a diff. A repeated
    // snapshot sends nothing. The edited abXcdefghij sends only its eleventh character, j. After
    // the shrink to abc, only the g past the six characters already sent goes out. In the last
    // case, e plus the combining acute is one character and is sent whole, and the thumbs-up
    // arrives together with its skin-tone modifier.
    const std::vector<Case> cases = {
        {{"Hello", "Hello worl", "Hello worl"}, {"Hello", " worl"}},
        {{"abcdefghij", "abXcdefghij"}, {"abcdefghij", "j"}},
        {{"abcdef", "abc", "abcdefg"}, {"abcdef", "g"}},
        {{"e\u0301", "e\u0301\U0001F44D\U0001F3FD"}, {"e\u0301", "\U0001F44D\U0001F3FD"}},
    };
    for (const auto& c : cases) {
        auto script = std::make_shared<Script>();
        script->snapshots = c.snapshots;
        auto chat = std::make_shared<AppleIntelligenceChat>(0.4, std::make_shared<FakeModel>(script));
        std::exception_ptr failure;
        // Each case builds a fresh script and chat, so snapshots from one case cannot leak into
        // the next.
        EXPECT_EQ(drain(chat->stream("s", {{.content = "p"}}, 10), failure), c.pieces);
        EXPECT_FALSE(failure);
    }
}

TEST(OnDeviceModel, SpeakerNamesComeBackAsTheModelGaveThem) {
    auto script = std::make_shared<Script>();
    // A repeated label and missing names are kept as given, with no merging or filtering.
    script->names.assignments = {{"others_1", "Anna"}, {"others_2", std::nullopt}, {"others_1", std::nullopt}};
    auto chat = std::make_shared<AppleIntelligenceChat>(0.4, std::make_shared<FakeModel>(script));
    const auto names = chat->inferSpeakerNames("instructions", "task");
    EXPECT_EQ(names, (std::vector<InferredSpeakerName>{
                         {"others_1", "Anna"}, {"others_2", std::nullopt}, {"others_1", std::nullopt}}));
    // Speaker names use their own temperature of 0.3 and a 512-token limit, not the chat's 0.4.
    EXPECT_EQ(script->options[0].temperature, 0.3);
    EXPECT_EQ(script->options[0].maximumResponseTokens, 512);
    EXPECT_EQ(script->instructions[0], "instructions");
    // A missing name differs from an empty one.
    EXPECT_NE((InferredSpeakerName{"x", std::nullopt}), (InferredSpeakerName{"x", ""}));
}

} // namespace
