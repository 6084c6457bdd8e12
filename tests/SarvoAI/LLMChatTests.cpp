/*
 * Tests the chat turn roles and the defaults that LLMChat gives a backend. These defaults flatten
 * turns into one prompt, send multi-turn completions through that prompt, and stream the single
 * completion as one piece. FakeChat records each request and answers with fixed text or a
 * callback, so the tests can see what the default path sent. The stream tests also show that a
 * request keeps running after its stream and backend handle are dropped, and that a cancelled
 * token ends it.
 */
#include "SarvoAI/LLMChat.h"
#include "SarvoAI/SummarizationError.h"

#include "Support/FakeChat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ledra;
using ledra::testing::FakeChat;

TEST(ChatTurn, RolesAndEquality) {
    EXPECT_EQ(text(ChatTurn::Role::user), "user");
    EXPECT_EQ(text(ChatTurn::Role::assistant), "assistant");
    EXPECT_EQ(roleFromText("assistant"), ChatTurn::Role::assistant);
    // Role parsing is case-sensitive and knows only user and assistant.
    EXPECT_FALSE(roleFromText("User"));
    EXPECT_FALSE(roleFromText("system"));
    // The third field takes part in equality, so two turns that differ only there are unequal.
    EXPECT_NE((ChatTurn{ChatTurn::Role::user, "a", false}), (ChatTurn{ChatTurn::Role::user, "a", true}));
}

TEST(LLMChat, FlattensTurns) {
    using R = ChatTurn::Role;
    struct Case {
        std::vector<ChatTurn> turns;
        std::string flat;
    };
    // A single turn is sent as its bare content. With more turns, every turn but the last is
    // prefixed Q: or A: by its role under a header, and the last turn follows the follow-up line
    // whatever its role. Content is never trimmed.
    const Case cases[] = {
        {{}, ""},
        {{{R::assistant, "nur\nich", true}}, "nur\nich"},
        {{{R::user, "U1"}, {R::assistant, "A1\nweiter"}, {R::user, "U2", true}},
         "Earlier in this conversation:\nQ: U1\nA: A1\nweiter\n\nNow answer this follow-up question:\nU2"},
        {{{R::assistant, " A "}, {R::assistant, "last"}},
         "Earlier in this conversation:\nA:  A \n\nNow answer this follow-up question:\nlast"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LLMChat::flattenTurns(c.turns), c.flat);
    }
}

TEST(LLMChat, DefaultMultiTurnSendsTheFlattenedPrompt) {
    auto chat = std::make_shared<FakeChat>("Antwort");
    const std::vector<ChatTurn> turns = {
        {ChatTurn::Role::user, "U1"}, {ChatTurn::Role::assistant, "A1"}, {ChatTurn::Role::user, "U2"}};
    // The default overload flattens the turns and sends them as one request, passing the system
    // text and the token limit through unchanged.
    EXPECT_EQ(chat->complete("sys", turns, 77), "Antwort");
    ASSERT_EQ(chat->requests().size(), 1u);
    EXPECT_EQ(chat->requests()[0].system, "sys");
    EXPECT_EQ(chat->requests()[0].prompt, LLMChat::flattenTurns(turns));
    EXPECT_EQ(chat->requests()[0].maxTokens, 77);
    EXPECT_EQ(chat->inputBudget(), 16000);
}

TEST(LLMChat, DefaultStreamCarriesOnePieceOrTheError) {
    auto empty = std::make_shared<FakeChat>("");
    auto stream = empty->stream("s", {{ChatTurn::Role::user, "p"}}, 10);
    // An empty answer still yields one empty piece before the end.
    EXPECT_EQ(stream.next(), "");
    EXPECT_EQ(stream.next(), std::nullopt);

    auto failing = std::make_shared<FakeChat>(
        [](const CancellationToken&) -> std::string { throw SummarizationError(SummarizationError::MissingAPIKey{}); });
    auto failed = failing->stream("s", {}, 10);
    try {
        failed.next();
        ADD_FAILURE() << "no error";
    } catch (const SummarizationError& error) {
        EXPECT_EQ(error, SummarizationError(SummarizationError::MissingAPIKey{}));
    }
    // After the error has been thrown once, the stream reports its end.
    EXPECT_EQ(failed.next(), std::nullopt);
}

TEST(LLMChat, DefaultStreamRequestOutlivesItsConsumerAndBackendHandle) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::weak_ptr<FakeChat> watch;
    {
        auto chat = std::make_shared<FakeChat>([&](const CancellationToken&) {
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            finished = true;
            return std::string("spät");
        });
        watch = chat;
        auto stream = chat->stream("s", {}, 10);
    } // consumer and caller's handle gone; the request goes on
    // The running request keeps the backend alive, so the weak pointer still holds it until the
    // callback returns.
    EXPECT_FALSE(watch.expired());
    release = true;
    // Polls for up to about five seconds while the request finishes and releases the backend.
    for (int i = 0; i < 5000 && !watch.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(watch.expired());
}

TEST(LLMChat, DefaultStreamStopsWhenItsTokenIsCancelled) {
    auto chat = std::make_shared<FakeChat>([](const CancellationToken& cancel) -> std::string {
        if (sleepFor(std::chrono::seconds(30), cancel)) {
            return "zu spät";
        }
        throw OperationCancelled();
    });
    CancellationSource source;
    auto stream = chat->stream("s", {}, 10, source.token());
    // Cancelling before the first read makes sleepFor return false, so the fake throws and next()
    // passes OperationCancelled on.
    source.cancel();
    EXPECT_THROW(stream.next(), OperationCancelled);
}
