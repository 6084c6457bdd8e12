#include "Platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <limits>

namespace ledra {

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
    static const unsigned char emptyKey = 0;
    const void* keyData = key.empty() ? static_cast<const void*>(&emptyKey) : key.data();
    static const unsigned char emptyMessage = 0;
    const unsigned char* messageData =
        message.empty() ? &emptyMessage : reinterpret_cast<const unsigned char*>(message.data());
    if (key.size() > static_cast<size_t>(std::numeric_limits<int>::max())
        || HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), messageData, message.size(), digest.data(),
                &length)
               == nullptr) {
        throw CryptoError("HMAC-SHA256 computation failed");
    }
    return hexLowercase(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string randomUUID() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw CryptoError("no random bytes available for a UUID");
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string hex = hexLowercase(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
           + hex.substr(20, 12);
}

} // namespace ledra
