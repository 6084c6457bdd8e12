#pragma once

// The XMP metadata packet of a PDF/A-3 file (part 3, conformance B), with the
// Factur-X properties and their PDF/A extension schema when asked for.

#include <string>

namespace ledra {

namespace XMPBuilder {

struct Input {
    std::string title;
    std::string producer;
    std::string createDate;
    std::string modifyDate;
    // Written behind "uuid:".
    std::string documentID;
    std::string instanceID;
    bool includeFacturX = false;
};

// The packet as UTF-8, a fixed template with the six values inserted. Every
// value is XML-escaped (& < >) and loses the characters XML 1.0 cannot carry,
// so the packet stays well-formed whatever the values hold. Cannot fail.
std::string build(const Input& input);

} // namespace XMPBuilder

} // namespace ledra
