#pragma once

// PDF values as the reader produces them and the incremental writer writes
// them, with the one serialiser that turns a value into PDF syntax, and the
// one error type of PDF reading and PDF/A-3 writing.
//
// Texts (literal strings, names, dictionary keys) are UTF-8. The reader maps
// each file byte to the character of the same number (ISO 8859-1), and the
// serialiser writes a text whose characters all lie below U+0100 back as one
// byte per character, so whatever was read comes out byte for byte. A literal
// string holding a character above U+00FF is written as UTF-16BE with a
// byte-order mark; such a name as its UTF-8 bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ledra {

class PDFObject {
public:
    using Array = std::vector<PDFObject>;
    // Key order is irrelevant: the serialiser sorts keys itself.
    using Dictionary = std::map<std::string, PDFObject, std::less<>>;

    struct Reference {
        int64_t number = 0;
        int64_t generation = 0;
        friend bool operator==(const Reference&, const Reference&) = default;
    };

    enum class Kind { boolean, integer, real, string, hexString, name, array, dict, stream, ref, null };

    PDFObject(); // null

    static PDFObject boolean(bool value);
    static PDFObject integer(int64_t value);
    static PDFObject real(double value);
    // Literal string holding this UTF-8 text.
    static PDFObject string(std::string text);
    // Literal string that PDF readers show as this UTF-8 text (a PDF text string):
    // its bytes when PDF document encoding reads each of them as the same character,
    // else UTF-16BE with a byte-order mark.
    static PDFObject textString(std::string text);
    // Hexadecimal string holding these bytes.
    static PDFObject hexString(std::string bytes);
    // Name (without the solidus) with this UTF-8 text.
    static PDFObject name(std::string text);
    static PDFObject array(Array elements);
    static PDFObject dict(Dictionary entries);
    // Stream with its dictionary and raw, undecoded data.
    static PDFObject stream(Dictionary entries, std::string data);
    static PDFObject ref(int64_t number, int64_t generation = 0);
    static PDFObject null();

    Kind kind() const;

    // The integer of an int; absent for every other kind (a real is not converted).
    std::optional<int64_t> intValue() const;
    // The entries of a dict or of a stream's dictionary; null for every other kind.
    const Dictionary* dictionaryValue() const;
    std::optional<Reference> referenceValue() const;
    // The payload of the kind asked for, or null / absent.
    const std::string* textValue() const;  // string or name
    const std::string* bytesValue() const; // hexString, or a stream's data
    const Array* arrayValue() const;
    std::optional<double> realValue() const;
    std::optional<bool> boolValue() const;

    // Appends the value's syntax; no white space before or after it.
    void serialize(std::string& out) const;
    // "<< " then each entry (keys ascending by their NFC forms) as "/Key value ", then ">>".
    static void serializeDictionary(const Dictionary& entries, std::string& out);
    // The serialised form as a new buffer.
    std::string serialized() const;

    // Structural equality that never crosses kinds: int 1 and real 1.0 differ;
    // strings and names compare under canonical equivalence; reals by IEEE rules.
    friend bool operator==(const PDFObject& a, const PDFObject& b);

private:
    struct Null {};
    struct String {
        std::string text;
    };
    struct HexString {
        std::string bytes;
    };
    struct Name {
        std::string text;
    };
    struct Stream {
        Dictionary entries;
        std::string data;
    };
    using Value =
        std::variant<bool, int64_t, double, String, HexString, Name, Array, Dictionary, Stream, Reference, Null>;
    explicit PDFObject(Value value);
    Value value_;
};

// Why a PDF could not be read or written. Payload texts are German; the cases
// without payload carry none (what() then names the case).
class PDFA3Error : public std::runtime_error {
public:
    struct MalformedXref {
        std::string text;
        friend bool operator==(const MalformedXref&, const MalformedXref&) = default;
    };
    struct ObjectNotFound {
        int64_t num;
        friend bool operator==(const ObjectNotFound&, const ObjectNotFound&) = default;
    };
    // num is -1 when no indirect object is concerned (a trailer, the colour profile).
    struct MalformedObject {
        int64_t num;
        std::string text;
        friend bool operator==(const MalformedObject&, const MalformedObject&) = default;
    };
    struct NotAPDF {
        friend bool operator==(const NotAPDF&, const NotAPDF&) = default;
    };
    struct NoStartxref {
        friend bool operator==(const NoStartxref&, const NoStartxref&) = default;
    };
    struct XrefStreamsUnsupported {
        friend bool operator==(const XrefStreamsUnsupported&, const XrefStreamsUnsupported&) = default;
    };
    struct Encrypted {
        friend bool operator==(const Encrypted&, const Encrypted&) = default;
    };
    struct MissingRoot {
        friend bool operator==(const MissingRoot&, const MissingRoot&) = default;
    };

    using Case = std::variant<MalformedXref, ObjectNotFound, MalformedObject, NotAPDF, NoStartxref,
                              XrefStreamsUnsupported, Encrypted, MissingRoot>;

    explicit PDFA3Error(Case value);

    const Case& value() const { return value_; }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value_);
    }

    friend bool operator==(const PDFA3Error& a, const PDFA3Error& b) { return a.value_ == b.value_; }

private:
    Case value_;
};

} // namespace ledra
