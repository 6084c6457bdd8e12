#include "LedraMCPCore/JsonRpc.h"

#include "Platform/Json.h"

#include <cstddef>

namespace ledra::jsonrpc {

namespace {

// Only the four whitespace characters JSON allows between tokens count; any other character ends a
// skip or a bare value.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A forward-only cursor over the text. After a trailing backslash, pos_ can pass text_.size(),
// which atEnd and every loop bound treat as the end.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) {
            ++pos_;
        }
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // Returns NUL at the end, which matches none of the characters the callers test for.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool consume(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }

    // A string token from its opening quote to its closing quote, both included.
    std::optional<std::string_view> stringToken() {
        if (peek() != '"') {
            return std::nullopt;
        }
        std::size_t start = pos_++;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            // A backslash skips the next character, so an escaped quote such as \" does not end
            // the token.
            if (c == '\\') {
                ++pos_;
            } else if (c == '"') {
                return text_.substr(start, pos_ - start);
            }
        }
        // An unterminated string yields nullopt, and every caller fails on that.
        return std::nullopt;
    }

    // Any JSON value; the text is trusted to be valid, so only its extent is found.
    std::optional<std::string_view> valueToken() {
        std::size_t start = pos_;
        char c = peek();
        if (c == '"') {
            return stringToken();
        }
        // Containers are measured by bracket depth alone, with { and [ counted alike, and strings
        // inside are skipped whole. Example: {"a":"]"} reaches depth 1, skips "]" without counting
        // it, and returns at the final brace with depth 0.
        if (c == '{' || c == '[') {
            int depth = 0;
            while (pos_ < text_.size()) {
                char d = text_[pos_];
                if (d == '"') {
                    if (!stringToken()) {
                        return std::nullopt;
                    }
                    continue;
                }
                ++pos_;
                if (d == '{' || d == '[') {
                    ++depth;
                } else if (d == '}' || d == ']') {
                    if (--depth == 0) {
                        return text_.substr(start, pos_ - start);
                    }
                }
            }
            return std::nullopt;
        }
        // Numbers, true, false and null run until a delimiter or whitespace. An empty run, such as
        // a comma where a value belongs, is rejected below.
        while (pos_ < text_.size()) {
            char d = text_[pos_];
            if (d == ',' || d == '}' || d == ']' || isSpace(d)) {
                break;
            }
            ++pos_;
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        return text_.substr(start, pos_ - start);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The token still carries its quotes, so the inner text is compared directly when it holds no
// backslash.
bool keyEquals(std::string_view token, std::string_view key) {
    std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) {
        return inner == key;
    }
    // Escaped key ("\u0069d"): let the JSON parser decode it.
    auto decoded = nlohmann::json::parse(token, nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

} // namespace

// Returns nullopt both when key is absent and when the object's shape cannot be walked. With a
// duplicate key the last occurrence wins, because found is overwritten, and text after the closing
// brace is not examined.
std::optional<std::string> rawMemberText(std::string_view text, std::string_view key) {
    Scanner scanner(text);
    scanner.skipSpace();
    if (!scanner.consume('{')) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    scanner.skipSpace();
    if (scanner.consume('}')) {
        return found;
    }
    while (true) {
        scanner.skipSpace();
        auto keyToken = scanner.stringToken();
        if (!keyToken) {
            return std::nullopt;
        }
        scanner.skipSpace();
        if (!scanner.consume(':')) {
            return std::nullopt;
        }
        scanner.skipSpace();
        auto value = scanner.valueToken();
        if (!value) {
            return std::nullopt;
        }
        // valueToken consumes nested objects whole, so only top-level keys are ever compared.
        if (keyEquals(*keyToken, key)) {
            found = std::string(*value);
        }
        scanner.skipSpace();
        if (scanner.consume(',')) {
            continue;
        }
        if (scanner.consume('}')) {
            return found;
        }
        // Anything other than , or } after a value ends the walk as malformed.
        return std::nullopt;
    }
}

namespace {

// One answer: the id exactly as the request carried it, then "result" or "error".
std::string answerLine(std::string_view rawId, std::string_view member, const nlohmann::ordered_json& value) {
    // rawId is spliced in unquoted and unescaped, so it must already be JSON text such as null, 7
    // or "a" with its quotes.
    std::string line = R"({"jsonrpc":"2.0","id":)";
    line += rawId;
    line += ",\"";
    line += member;
    line += "\":";
    line += dumpCompact(value);
    line += '}';
    return line;
}

} // namespace

std::string resultLine(std::string_view rawId, const nlohmann::ordered_json& result) {
    return answerLine(rawId, "result", result);
}

std::string errorLine(std::string_view rawId, int code, std::string_view message) {
    // The error object keeps the order code, then message, because it is an ordered_json.
    nlohmann::ordered_json error;
    error["code"] = code;
    error["message"] = std::string(message);
    return answerLine(rawId, "error", error);
}

} // namespace ledra::jsonrpc
