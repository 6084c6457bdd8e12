/*
 * Extracts chosen top-level members of a JSON object without building a tree. readJsonMembers
 * resets each slot, then Reader walks the input once: each key is matched against names by exact
 * comparison, the value is decoded into the parallel slot of values, and members nobody asked for
 * are still fully checked but kept nowhere. Objects and arrays given as member values are checked
 * and skipped, recorded only as structured. The result is true only when the whole input is one
 * valid object; slots may be partly filled when it is false.
 */
#include "Platform/JsonMembers.h"

#include "Platform/Text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ledra {

namespace {

// A strict RFC 8259 reader with the acceptance rules of nlohmann's lexer: no
// comments, no trailing commas, control characters only escaped, well-formed
// UTF-8 only, surrogate escapes only in pairs. Nested values are checked with an
// explicit stack, so depth costs no recursion.
class Reader {
public:
    Reader(std::string_view json, std::span<const std::string_view> names, std::span<JsonMember> values)
        : p_(json.data()), end_(json.data() + json.size()), names_(names), values_(values) {}

    bool readObject() {
        // A UTF-8 byte order mark before the object is skipped.
        if (end_ - p_ >= 3 && p_[0] == '\xEF' && p_[1] == '\xBB' && p_[2] == '\xBF') p_ += 3;
        skipSpace();
        if (!consume('{')) return false;
        skipSpace();
        if (!consume('}')) {
            for (;;) {
                // key_ is one buffer reused for every key to avoid an allocation per member.
                if (!consume('"') || !readString(&key_)) return false;
                skipSpace();
                if (!consume(':')) return false;
                skipSpace();
                // slot returns null for names not asked for; the value is still read and checked.
                if (!readMember(slot(key_))) return false;
                skipSpace();
                if (consume('}')) break;
                if (!consume(',')) return false;
                skipSpace();
            }
        }
        skipSpace();
        // nlohmann's lexer reads a NUL byte as the end of the input.
        return p_ == end_ || *p_ == '\0';
    }

private:
    // Compares the decoded key byte for byte; if a name is listed twice, only its first slot is
    // filled.
    JsonMember* slot(const std::string& name) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) return &values_[i];
        }
        return nullptr;
    }

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool consume(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    bool consumeWord(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // One member value; `out` may be null when the member is not asked for.
    bool readMember(JsonMember* out) {
        if (p_ == end_) return false;
        // Unrequested values are decoded into this throwaway member.
        JsonMember scratch;
        JsonMember& member = out ? *out : scratch;
        // A repeated name: the earlier value is gone entirely.
        member.boolean = false;
        member.integer = 0;
        member.unsignedInteger = 0;
        member.real = 0;
        member.text.clear();
        switch (*p_) {
        case '{':
        // A nested value keeps only its kind; its contents are validated by skipValue and dropped.
        case '[': member.kind = JsonMember::Kind::structured; return skipValue();
        case '"':
            ++p_;
            member.kind = JsonMember::Kind::string;
            // A null target lets readString check the string without copying it.
            return readString(out ? &member.text : nullptr);
        case 't':
            member.kind = JsonMember::Kind::boolean;
            member.boolean = true;
            return consumeWord("true");
        case 'f':
            member.kind = JsonMember::Kind::boolean;
            member.boolean = false;
            return consumeWord("false");
        case 'n': member.kind = JsonMember::Kind::null; return consumeWord("null");
        // Anything else must be a number; readNumber rejects characters that cannot start one.
        default: return readNumber(member);
        }
    }

    // Any value, nested containers included.
    bool skipValue() {
        // For "[1,{"k":[]}]" the stack grows to "[" then "[{", the empty "[]" closes at once, and
        // the two closes pop back to empty before returning.
        std::string open; // the containers entered, innermost last
        for (;;) {
            // A value is expected here.
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == '{' || *p_ == '[') {
                const char kind = *p_++;
                skipSpace();
                // An empty container closes at once and counts as a finished value.
                if (!consume(kind == '{' ? '}' : ']')) {
                    open.push_back(kind);
                    // Entering an object means its first key and colon come before the next value.
                    if (kind == '{' && !readKeyAndColon()) return false;
                    continue;
                }
            } else if (!readMember(nullptr)) {
                return false;
            }
            // After a value: a separator, or the end of containers.
            for (;;) {
                if (open.empty()) return true;
                skipSpace();
                if (consume(',')) {
                    if (open.back() == '{' && !readKeyAndColon()) return false;
                    break;
                }
                if (!consume(open.back() == '{' ? '}' : ']')) return false;
                open.pop_back();
            }
        }
    }

    bool readKeyAndColon() {
        skipSpace();
        if (!consume('"') || !readString(nullptr)) return false;
        skipSpace();
        return consume(':');
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u".
    bool readHex4(uint32_t& out) {
        // Exactly four hex digits are needed; p_ moves only when all four are valid.
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexDigit(p_[i]);
            if (digit < 0) return false;
            out = out * 16 + static_cast<uint32_t>(digit);
        }
        p_ += 4;
        return true;
    }

    bool continuation(std::size_t offset, unsigned char low = 0x80, unsigned char high = 0xBF) const {
        // Reading past the end counts as not a continuation byte.
        if (static_cast<std::size_t>(end_ - p_) <= offset) return false;
        auto byte = static_cast<unsigned char>(p_[offset]);
        return byte >= low && byte <= high;
    }

    // The length of the well-formed UTF-8 sequence at p_ whose lead byte is not
    // ASCII, or 0.
    std::size_t sequenceLength() const {
        auto lead = static_cast<unsigned char>(*p_);
        // Leads C0 and C1, which could only encode overlong ASCII, and leads F5 and above fall to
        // the final return 0.
        if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
        // A second byte of at least A0 after E0 rules out overlong three-byte forms.
        if (lead == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            return continuation(1) && continuation(2) ? 3 : 0;
        // A second byte of at most 9F after ED rules out the surrogate range D800 to DFFF.
        if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
        // A second byte of at least 90 after F0 rules out overlong four-byte forms.
        if (lead == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
        if (lead >= 0xF1 && lead <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
        // A second byte of at most 8F after F4 keeps code points at or below 10FFFF.
        if (lead == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
        return 0;
    }

    // The rest of a string after its opening quote; `out` (may be null) gets the text.
    bool readString(std::string* out) {
        if (out) out->clear();
        for (;;) {
            const char* run = p_;
            // Plain ASCII runs are scanned first and appended in one piece.
            while (p_ < end_) {
                auto byte = static_cast<unsigned char>(*p_);
                if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
                ++p_;
            }
            if (out) out->append(run, p_);
            if (p_ == end_) return false;
            auto byte = static_cast<unsigned char>(*p_);
            if (byte == '"') {
                ++p_;
                return true;
            }
            // Raw control characters must be escaped, so one in a string is an error.
            if (byte < 0x20) return false;
            if (byte >= 0x80) {
                std::size_t length = sequenceLength();
                if (length == 0) return false;
                if (out) out->append(p_, length);
                p_ += length;
                continue;
            }
            // A backslash escape.
            ++p_;
            if (p_ == end_) return false;
            char escaped = *p_++;
            char plain = 0;
            switch (escaped) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                uint32_t codePoint = 0;
                if (!readHex4(codePoint)) return false;
                // A low surrogate without a high one before it is rejected.
                if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return false;
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    uint32_t low = 0;
                    if (!consumeWord("\\u") || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // E.g. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) appendUTF8(*out, static_cast<char32_t>(codePoint));
                continue;
            }
            default: return false;
            }
            if (out) out->push_back(plain);
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool readNumber(JsonMember& member) {
        const char* start = p_;
        consume('-');
        if (p_ == end_ || !isDigit(*p_)) return false;
        // A leading 0 ends the integer part, so "01" reads "0" and the "1" left over fails the
        // caller's next check.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ < end_ && isDigit(*p_))
                ++p_;
        }
        if (integral) {
            // A minus sign reads as int64, anything else as uint64; "-0" becomes integer 0.
            if (*start == '-') {
                int64_t value = 0;
                auto [end, error] = std::from_chars(start, p_, value);
                if (error == std::errc() && end == p_) {
                    member.kind = JsonMember::Kind::integer;
                    member.integer = value;
                    return true;
                }
            } else {
                uint64_t value = 0;
                auto [end, error] = std::from_chars(start, p_, value);
                if (error == std::errc() && end == p_) {
                    member.kind = JsonMember::Kind::unsignedInteger;
                    member.unsignedInteger = value;
                    return true;
                }
            }
            // Outside 64 bits: read as a floating-point number, as nlohmann does.
        }
        member.kind = JsonMember::Kind::real;
        // from_chars reports out of range for both tiny and huge magnitudes, so those cases go to
        // strtod below.
        auto [end, error] = std::from_chars(start, p_, member.real);
        if (error == std::errc() && end == p_) return true;
        // Underflow gives strtod's zero or subnormal number, as nlohmann keeps it;
        // overflow is an error there.
        std::string text(start, p_);
        member.real = std::strtod(text.c_str(), nullptr);
        // strtod gives an infinity on overflow, which isfinite turns into a failure.
        return std::isfinite(member.real);
    }

    const char* p_;
    const char* end_;
    std::span<const std::string_view> names_;
    std::span<JsonMember> values_;
    // The most recent key read, reused across members.
    std::string key_;
};

} // namespace

bool readJsonMembers(std::string_view json, std::span<const std::string_view> names, std::span<JsonMember> values) {
    // Every slot is reset first, so names absent from the input keep their default value; values
    // must have at least names.size() elements.
    for (std::size_t i = 0; i < names.size(); ++i)
        values[i] = JsonMember{};
    return Reader(json, names, values).readObject();
}

} // namespace ledra
