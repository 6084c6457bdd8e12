/*
 * Holds one PDF value of any kind in a variant, builds it through named constructors, and reads it
 * back through typed accessors that give nothing or null when the kind does not match. Strings and
 * names are held as UTF-8 text in which each file byte is the character of the same number.
 * Serialisation therefore first tries to turn the text back into one byte per character, and
 * encodes it otherwise. Dictionaries are written with keys in NFC-sorted order, and equality
 * compares strings and names after NFC normalisation. The exception message of PDFA3Error is also
 * built here from its case.
 */
#include "PDFA3/PDFObject.h"

#include <algorithm>

#include "Platform/Text.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace ledra {

PDFObject::PDFObject() : value_(Null{}) {}
PDFObject::PDFObject(Value value) : value_(std::move(value)) {}

PDFObject PDFObject::boolean(bool value) { return PDFObject(Value(value)); }
PDFObject PDFObject::integer(int64_t value) { return PDFObject(Value(value)); }
PDFObject PDFObject::real(double value) { return PDFObject(Value(value)); }
PDFObject PDFObject::string(std::string text) { return PDFObject(Value(String{std::move(text)})); }

namespace {

// The characters that PDF document encoding holds as the byte of the same number
// (where it agrees with ISO 8859-1). 0x80 to 0xA0 (0xA0 is the euro sign there),
// 0xAD, DEL and the other control characters mean something else or nothing.
bool sameInPDFDocEncoding(char32_t scalar) {
    return scalar == 0x09 || scalar == 0x0A || scalar == 0x0D || (scalar >= 0x20 && scalar <= 0x7E)
           || (scalar >= 0xA1 && scalar <= 0xFF && scalar != 0xAD);
}

} // namespace

// Chooses between the text itself and UTF-16BE. If every scalar is one that PDF document encoding
// holds as the same byte, the UTF-8 text is stored unchanged. Otherwise the bytes are FE FF plus
// UTF-16BE, each held as the character of that number; for example "€" (U+20AC) gives FE FF 20 AC.
PDFObject PDFObject::textString(std::string text) {
    const std::u32string scalars = decodeUTF8(text);
    if (std::all_of(scalars.begin(), scalars.end(), sameInPDFDocEncoding)) return string(std::move(text));
    // UTF-16BE with its byte-order mark, held as one character per byte so that the
    // serialiser writes exactly these bytes (and the reader gives the same value back).
    std::string bytes = "\xFE\xFF";
    const auto pushUnit = [&bytes](char32_t unit) {
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    };
    for (char32_t scalar : scalars) {
        // Scalars above the basic plane become a surrogate pair. For example U+1F600 minus 0x10000
        // is 0xF600, whose top ten bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
        if (scalar >= 0x10000) {
            pushUnit(0xD800 + ((scalar - 0x10000) >> 10));
            pushUnit(0xDC00 + ((scalar - 0x10000) & 0x3FF));
        } else {
            pushUnit(scalar);
        }
    }
    // Each UTF-16 byte is stored as the UTF-8 form of the character with that number, which
    // singleByteForm turns back into exactly these bytes when the string is written.
    std::string held;
    for (unsigned char byte : bytes)
        appendUTF8(held, byte);
    return string(std::move(held));
}
PDFObject PDFObject::hexString(std::string bytes) { return PDFObject(Value(HexString{std::move(bytes)})); }
PDFObject PDFObject::name(std::string text) { return PDFObject(Value(Name{std::move(text)})); }
PDFObject PDFObject::array(Array elements) { return PDFObject(Value(std::move(elements))); }
PDFObject PDFObject::dict(Dictionary entries) { return PDFObject(Value(std::move(entries))); }
PDFObject PDFObject::stream(Dictionary entries, std::string data) {
    return PDFObject(Value(Stream{std::move(entries), std::move(data)}));
}
PDFObject PDFObject::ref(int64_t number, int64_t generation) { return PDFObject(Value(Reference{number, generation})); }
PDFObject PDFObject::null() { return PDFObject(); }

// The variant index is cast directly, so the enumerators of Kind must follow the order of the
// alternatives in Value.
PDFObject::Kind PDFObject::kind() const { return static_cast<Kind>(value_.index()); }

std::optional<int64_t> PDFObject::intValue() const {
    if (const auto* value = std::get_if<int64_t>(&value_)) return *value;
    return std::nullopt;
}

// A stream also answers with its dictionary, so entries such as Length can be read from either
// kind. The pointer refers into this object and stays valid only while it lives unchanged.
const PDFObject::Dictionary* PDFObject::dictionaryValue() const {
    if (const auto* entries = std::get_if<Dictionary>(&value_)) return entries;
    if (const auto* stream = std::get_if<Stream>(&value_)) return &stream->entries;
    return nullptr;
}

std::optional<PDFObject::Reference> PDFObject::referenceValue() const {
    if (const auto* reference = std::get_if<Reference>(&value_)) return *reference;
    return std::nullopt;
}

// Both literal strings and names answer with their UTF-8 text; hex strings do not, they are
// reached through bytesValue.
const std::string* PDFObject::textValue() const {
    if (const auto* string = std::get_if<String>(&value_)) return &string->text;
    if (const auto* name = std::get_if<Name>(&value_)) return &name->text;
    return nullptr;
}

// Raw bytes: the decoded bytes of a hex string or the data of a stream; every other kind gives
// null.
const std::string* PDFObject::bytesValue() const {
    if (const auto* hex = std::get_if<HexString>(&value_)) return &hex->bytes;
    if (const auto* stream = std::get_if<Stream>(&value_)) return &stream->data;
    return nullptr;
}

const PDFObject::Array* PDFObject::arrayValue() const { return std::get_if<Array>(&value_); }

std::optional<double> PDFObject::realValue() const {
    if (const auto* value = std::get_if<double>(&value_)) return *value;
    return std::nullopt;
}

std::optional<bool> PDFObject::boolValue() const {
    if (const auto* value = std::get_if<bool>(&value_)) return *value;
    return std::nullopt;
}

namespace {

// The bytes a text stands for: one byte per character when every character lies
// below U+0100 (what the reader produced from file bytes), otherwise nullopt.
std::optional<std::string> singleByteForm(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const char32_t scalar = decodeUTF8Scalar(text, position);
        // One character above U+00FF means the text cannot be written as one byte per character,
        // so the caller falls back to another encoding.
        if (scalar > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<char>(scalar));
    }
    return bytes;
}

// Encodes text as UTF-16BE after the mark FE FF, splitting scalars from U+10000 up into surrogate
// pairs; serializeLiteralString uses it for text that singleByteForm rejects.
std::string utf16BigEndianWithMark(std::string_view text) {
    std::string bytes = "\xFE\xFF";
    const auto pushUnit = [&bytes](char32_t unit) {
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    };
    for (char32_t scalar : decodeUTF8(text)) {
        if (scalar >= 0x10000) {
            const char32_t value = scalar - 0x10000;
            pushUnit(0xD800 + (value >> 10));
            pushUnit(0xDC00 + (value & 0x3FF));
        } else {
            pushUnit(scalar);
        }
    }
    return bytes;
}

// Writes the two hex digits of a byte, high nibble first, from the given digit table; 0x2F with
// uppercase digits gives "2F".
void appendHexByte(std::string& out, unsigned char byte, const char* digits) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

// Writes the single-byte form when there is one, otherwise the UTF-16BE bytes. Only parentheses,
// backslash, LF and CR are escaped, and any other byte, including those above 0x7F, is written as
// it is, so a(b becomes (a\(b).
void serializeLiteralString(std::string_view text, std::string& out) {
    const auto single = singleByteForm(text);
    const std::string bytes = single ? *single : utf16BigEndianWithMark(text);
    out.push_back('(');
    for (char c : bytes) {
        switch (c) {
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    out.push_back(')');
}

// Bytes that must be written as #XX inside a name: whitespace and control bytes, DEL and above,
// the delimiters, and '#' itself, so that a literal # is not read back as an escape.
bool isNameEscaped(unsigned char byte) {
    if (byte <= 0x20 || byte >= 0x7F) return true;
    switch (byte) {
    case '#':
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

// A name with characters above U+00FF is written as the bytes of its UTF-8 form after
// sanitizedUTF8. Every byte that isNameEscaped flags becomes #XX in uppercase hex, so the name "A
// B" is written /A#20B.
void serializeName(std::string_view text, std::string& out) {
    const auto single = singleByteForm(text);
    const std::string bytes = single ? *single : sanitizedUTF8(text);
    out.push_back('/');
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (isNameEscaped(byte)) {
            out.push_back('#');
            appendHexByte(out, byte, "0123456789ABCDEF");
        } else {
            out.push_back(c);
        }
    }
}

// Writes fixed notation with four decimals, so 0.5 becomes 0.5000 and 1e20 is written out in full
// digits; the 400-byte buffer holds the longest fixed form of a finite double.
void serializeReal(double value, std::string& out) {
    if (!std::isfinite(value)) {
        // No PDF form exists; a neutral zero keeps the file readable.
        out += "0.0000";
        return;
    }
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    out.append(buffer, result.ptr);
}

} // namespace

// Appends the PDF syntax of the held value to out, recursing through arrays, dictionaries and
// streams, with nothing written before or after the value.
void PDFObject::serialize(std::string& out) const {
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out += std::to_string(value);
            } else if constexpr (std::is_same_v<T, double>) {
                serializeReal(value, out);
            } else if constexpr (std::is_same_v<T, String>) {
                serializeLiteralString(value.text, out);
            } else if constexpr (std::is_same_v<T, HexString>) {
                out.push_back('<');
                for (char c : value.bytes)
                    appendHexByte(out, static_cast<unsigned char>(c), "0123456789abcdef");
                out.push_back('>');
            } else if constexpr (std::is_same_v<T, Name>) {
                serializeName(value.text, out);
            } else if constexpr (std::is_same_v<T, Array>) {
                out.push_back('[');
                for (size_t i = 0; i < value.size(); ++i) {
                    // Elements are separated by single spaces, with none next to the brackets: [1
                    // 2 3].
                    if (i > 0) out.push_back(' ');
                    value[i].serialize(out);
                }
                out.push_back(']');
            } else if constexpr (std::is_same_v<T, Dictionary>) {
                serializeDictionary(value, out);
            } else if constexpr (std::is_same_v<T, Stream>) {
                // Works on a copy, so the written Length always equals the data's size whatever
                // Length the held dictionary carries, and the held object stays unchanged.
                Dictionary entries = value.entries;
                entries.insert_or_assign("Length", PDFObject::integer(static_cast<int64_t>(value.data.size())));
                serializeDictionary(entries, out);
                out += "\nstream\n";
                out += value.data;
                out += "\nendstream";
            } else if constexpr (std::is_same_v<T, Reference>) {
                out += std::to_string(value.number);
                out.push_back(' ');
                out += std::to_string(value.generation);
                out += " R";
            } else {
                out += "null";
            }
        },
        value_);
}

// Writes entries in an order set by the NFC form of their keys, with pointers to the entries
// sorted stably, not in the map's own order. Each entry is followed by one space, so {B: 2, A: 1}
// becomes "<< /A 1 /B 2 >>".
void PDFObject::serializeDictionary(const Dictionary& entries, std::string& out) {
    std::vector<const Dictionary::value_type*> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : entries)
        sorted.push_back(&entry);
    stableSortByNFC(sorted, [](const Dictionary::value_type* entry) -> const std::string& { return entry->first; });
    out += "<< ";
    for (const auto* entry : sorted) {
        serializeName(entry->first, out);
        out.push_back(' ');
        entry->second.serialize(out);
        out.push_back(' ');
    }
    out += ">>";
}

std::string PDFObject::serialized() const {
    std::string out;
    serialize(out);
    return out;
}

bool operator==(const PDFObject& a, const PDFObject& b) {
    // Objects of different kinds are never equal, so integer 1 and real 1.0 differ.
    if (a.value_.index() != b.value_.index()) return false;
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(b.value_);
            // Strings and names compare after NFC normalisation, so a composed and a decomposed
            // accent are equal.
            if constexpr (std::is_same_v<T, PDFObject::String> || std::is_same_v<T, PDFObject::Name>) {
                return equalNFC(left.text, right.text);
            } else if constexpr (std::is_same_v<T, PDFObject::HexString>) {
                return left.bytes == right.bytes;
            } else if constexpr (std::is_same_v<T, PDFObject::Dictionary>) {
                // Keys are looked up exactly through the map, while each value is compared with
                // this operator recursively.
                if (left.size() != right.size()) return false;
                for (const auto& [key, value] : left) {
                    const auto found = right.find(key);
                    if (found == right.end() || !(value == found->second)) return false;
                }
                return true;
            } else if constexpr (std::is_same_v<T, PDFObject::Stream>) {
                // Stream dictionaries compare under the dictionary rules above, and the data must
                // match byte for byte.
                return PDFObject::dict(left.entries) == PDFObject::dict(right.entries) && left.data == right.data;
            } else if constexpr (std::is_same_v<T, PDFObject::Null>) {
                return true;
            } else {
                // Doubles follow IEEE comparison, so NaN differs from itself and 0.0 equals -0.0;
                // arrays compare element by element through this operator.
                return left == right; // bool, int64_t, double (IEEE), Array, Reference
            }
        },
        a.value_);
}

namespace {

// The message is the case's name, followed by its object number and text where the case carries
// them; any case not listed before the last branch gives missingRoot.
std::string describeCase(const PDFA3Error::Case& value) {
    return std::visit(
        [](const auto& error) -> std::string {
            using T = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<T, PDFA3Error::MalformedXref>)
                return "malformedXref: " + error.text;
            else if constexpr (std::is_same_v<T, PDFA3Error::ObjectNotFound>)
                return "objectNotFound: " + std::to_string(error.num);
            else if constexpr (std::is_same_v<T, PDFA3Error::MalformedObject>)
                return "malformedObject " + std::to_string(error.num) + ": " + error.text;
            else if constexpr (std::is_same_v<T, PDFA3Error::NotAPDF>)
                return "notAPDF";
            else if constexpr (std::is_same_v<T, PDFA3Error::NoStartxref>)
                return "noStartxref";
            else if constexpr (std::is_same_v<T, PDFA3Error::XrefStreamsUnsupported>)
                return "xrefStreamsUnsupported";
            else if constexpr (std::is_same_v<T, PDFA3Error::Encrypted>)
                return "encrypted";
            else
                return "missingRoot";
        },
        value);
}

} // namespace

// describeCase reads value while the base class is initialised, which happens before value_ is
// moved from it.
PDFA3Error::PDFA3Error(Case value) : std::runtime_error(describeCase(value)), value_(std::move(value)) {}

} // namespace ledra
