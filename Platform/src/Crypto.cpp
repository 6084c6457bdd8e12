/*
 * SHA-256, HMAC-SHA256 and random version-4 UUIDs, built on OpenSSL, with lowercase hex
 * formatting. sha256 returns the raw digest; sha256Hex and hmacSha256Hex pass the digest through
 * hexLowercase. randomUUID takes 16 bytes from a per-thread RandomBuffer. That buffer refills from
 * RAND_bytes when its 4096-byte block is used up or when a fork has happened since the last fill.
 * Every OpenSSL failure surfaces as CryptoError.
 */
#include "Platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>

#include <pthread.h>

namespace ledra {

// Emits two digits per byte, high nibble first, so the byte 0xA5 becomes "a5" and the output is
// twice the input length.
std::string hexLowercase(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        result.push_back(digits[byte >> 4]);
        result.push_back(digits[byte & 0x0F]);
    }
    return result;
}

std::string sha256(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw CryptoError("SHA-256 computation failed");
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string sha256Hex(std::string_view bytes) { return hexLowercase(sha256(bytes)); }

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // An empty string_view may have a null data(), so empty keys and messages point at a static
    // byte instead; the length passed stays zero.
    static const unsigned char emptyKey = 0;
    const void* keyData = key.empty() ? static_cast<const void*>(&emptyKey) : key.data();
    static const unsigned char emptyMessage = 0;
    const unsigned char* messageData =
        message.empty() ? &emptyMessage : reinterpret_cast<const unsigned char*>(message.data());
    // OpenSSL's HMAC takes the key length as an int, so a longer key is refused before the cast
    // could truncate it.
    if (key.size() > static_cast<size_t>(std::numeric_limits<int>::max())
        || HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), messageData, message.size(), digest.data(),
                &length)
               == nullptr) {
        throw CryptoError("HMAC-SHA256 computation failed");
    }
    return hexLowercase(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

namespace {

// Counts forks; a child must never hand out the random bytes its parent buffered.
std::atomic<uint64_t> forkGeneration{0};

// Runs as the pthread_atfork child handler, so only the child process sees the new generation.
void countFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// Random bytes drawn from OpenSSL in blocks, per thread, so that a UUID does not
// cost a call into the generator (and its process id check) of its own.
class RandomBuffer {
public:
    // Returns a pointer to count unused bytes, which stays valid until the next take on the same
    // thread. The block is refilled first when fewer than count bytes remain, or when the process
    // has forked since the last fill.
    const unsigned char* take(std::size_t count) {
        static std::once_flag registered;
        // Registers the fork handler once per process, on the first take of any thread.
        std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, countFork); });
        const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
        if (generation != generation_ || used_ + count > bytes_.size()) {
            if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
                throw CryptoError("no random bytes available for a UUID");
            }
            generation_ = generation;
            used_ = 0;
        }
        const unsigned char* taken = bytes_.data() + used_;
        used_ += count;
        return taken;
    }

    ~RandomBuffer() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

private:
    std::array<unsigned char, 4096> bytes_{};
    // Starts out as fully used, so the first take always fills the block.
    std::size_t used_ = bytes_.size();
    uint64_t generation_ = 0;
};

} // namespace

std::string randomUUID() {
    thread_local RandomBuffer buffer;
    std::array<unsigned char, 16> bytes{};
    const unsigned char* random = buffer.take(bytes.size());
    std::copy(random, random + bytes.size(), bytes.begin());
    // Wipes the bytes just copied out of the shared block, so they are not left behind in it.
    OPENSSL_cleanse(const_cast<unsigned char*>(random), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace ledra
