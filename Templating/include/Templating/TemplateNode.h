#pragma once

// The parsed form of a template and the error every syntax or partial failure
// raises.

#include <exception>
#include <string>
#include <vector>

namespace ledra {

// One node of a parsed template. `line` and `column` (from 1) are those of the tag
// that produced the node, for a section its opening tag; text nodes carry 0, 0.
struct TemplateNode {
    enum class Kind {
        text,        // `value` is the literal text
        variable,    // {{path}}: `value` is the path, output HTML-escaped
        rawVariable, // {{{path}}}: `value` is the path, output unescaped
        each,        // {{#each path}}: `value` is the path, `body` the loop body
        ifNode,      // {{#if path}}: `value` is the path, `body` then, `elseBody` else
        partial,     // {{> name}}: `value` is the partial's name
    };

    Kind kind = Kind::text;
    std::string value = {};
    std::vector<TemplateNode> body = {};
    std::vector<TemplateNode> elseBody = {};
    int line = 0;
    int column = 0;

    friend bool operator==(const TemplateNode& a, const TemplateNode& b) = default;
};

// A template failure at a position of the template text; the message is German.
class TemplateError : public std::exception {
public:
    TemplateError(int line, int column, std::string message)
        : line_(line), column_(column), message_(std::move(message)) {}

    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // "Zeile 3, Spalte 7: " followed by the message, as the template editor lists it.
    std::string describe() const;

    friend bool operator==(const TemplateError& a, const TemplateError& b) {
        return a.line_ == b.line_ && a.column_ == b.column_ && a.message_ == b.message_;
    }

private:
    int line_;
    int column_;
    std::string message_;
};

} // namespace ledra
