/*
 * Tests the hashing, keyed-hashing and UUID helpers. sha256 returns the raw 32-byte digest and
 * sha256Hex its lowercase hexadecimal text, and hmacSha256Hex is compared with fixed digests,
 * including ones for keys longer than a block. randomUUID must produce distinct version-4
 * identifiers. One test forks the process to check that the child does not repeat identifiers its
 * parent hands out.
 */
#include "Platform/Crypto.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

using namespace ledra;

TEST(SHA256, KnownDigests) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc").size(), 32u);
    // hexLowercase of the raw digest must equal the text form, tying the two functions together.
    EXPECT_EQ(hexLowercase(sha256("abc")), sha256Hex("abc"));
}

TEST(HMACSHA256, RFC4231TestCases) {
    struct Case {
        const char* name;
        std::string key;
        std::string message;
        const char* expected;
    };
    std::string key4;
    // Builds a key of the 25 bytes 0x01 through 0x19.
    for (char c = 0x01; c <= 0x19; ++c) {
        key4.push_back(c);
    }
    // 131 bytes, longer than the 64-byte SHA-256 block.
    const std::string longKey(131, '\xaa');
    const Case cases[] = {
        {"1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hmacSha256Hex(c.key, c.message), c.expected) << "test case " << c.name;
    }
    // An empty key and an empty message are valid inputs.
    EXPECT_EQ(hmacSha256Hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(UUID, RandomVersion4InLowercaseTextForm) {
    // Requires version digit 4, a first variant digit of 8, 9, a or b, and lowercase hex only.
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string uuid = randomUUID();
        ASSERT_EQ(uuid.size(), 36u);
        ASSERT_TRUE(std::regex_match(uuid, shape)) << uuid;
        seen.insert(uuid);
    }
    // Any repeat would leave fewer than 1000 entries in the set.
    EXPECT_EQ(seen.size(), 1000u);
}

// Random bytes are drawn in blocks; a forked child must not repeat its parent's.
TEST(UUID, AForkedChildDrawsNoneOfItsParentsUUIDs) {
    (void)randomUUID(); // the block is drawn before the fork
    // The pipe carries the child's 20 UUIDs back as 720 bytes of concatenated text (20 × 36).
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string ids;
        for (int i = 0; i < 20; ++i)
            ids += randomUUID();
        ssize_t written = write(pipeEnds[1], ids.data(), ids.size());
        // _exit skips exit handlers and test teardown inherited from the parent, and its status
        // says whether the whole text was written.
        _exit(written == static_cast<ssize_t>(ids.size()) ? 0 : 1);
    }
    // Closing the parent's write end lets read return 0 if the child exits early, instead of
    // blocking.
    close(pipeEnds[1]);
    std::set<std::string> parent;
    for (int i = 0; i < 20; ++i)
        parent.insert(randomUUID());
    std::string received(20 * 36, '\0');
    std::size_t got = 0;
    while (got < received.size()) {
        ssize_t n = read(pipeEnds[0], received.data() + got, received.size() - got);
        // A failed or empty read ends the loop, and the size assertion below then reports the
        // shortfall.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, received.size());
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_FALSE(parent.contains(received.substr(i * 36, 36))) << received.substr(i * 36, 36);
}
