#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ledra {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// The raw 32-byte digest.
std::string sha256(std::string_view bytes);
// HMAC-SHA256, 64 lowercase hexadecimal digits.
std::string hmacSha256Hex(std::string_view key, std::string_view message);
// Lowercase hexadecimal form of arbitrary bytes.
std::string hexLowercase(std::string_view bytes);
// Random version-4 UUID in its 36-character lowercase text form.
std::string randomUUID();

} // namespace ledra
