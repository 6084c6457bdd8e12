/*
 * Builds the renderer's errors. Each factory picks a kind, and the constructor keeps that kind and
 * its raw message, while the exception's what() text is the German sentence that describe makes
 * for the kind.
 */
#include "Rendering/PDFRenderError.h"

#include <utility>

namespace ledra {

namespace {

// Every German text of the renderer, in one place.
std::string describe(PDFRenderError::Kind kind, const std::string& message) {
    switch (kind) {
    // Only loadFailed, moduleUnavailable and fontsUnreadable put the message into their text; the
    // other kinds have a fixed text.
    case PDFRenderError::Kind::loadFailed: return "HTML konnte nicht in das WKWebView geladen werden: " + message + ".";
    case PDFRenderError::Kind::readinessTimeout:
        return "Zeitüberschreitung beim Warten auf Schriften/Bilder (document.fonts.ready / image.decode()).";
    case PDFRenderError::Kind::printFailed: return "Die Druckoperation (NSPrintOperation) ist fehlgeschlagen.";
    case PDFRenderError::Kind::watchdogTimeout:
        return "Watchdog-Zeitüberschreitung: Das PDF wurde nicht innerhalb des Zeitlimits erzeugt.";
    // The caller's description is the whole text, e.g. the renderingtexts sentence used when the
    // engine refuses root.
    case PDFRenderError::Kind::moduleUnavailable: return message;
    case PDFRenderError::Kind::fontsUnreadable:
        return "Schriften der Rechnungsvorlage fehlen oder sind nicht lesbar: " + message
               + ". Ohne sie würde das PDF in einer anderen Schrift gedruckt. Bitte Ledra neu installieren.";
    case PDFRenderError::Kind::rendererEnded:
        return "Das PDF wurde nicht fertig erzeugt: Die Erzeugung wurde beim Schließen abgebrochen.";
    }
    // Reached only for a value outside the listed kinds, which then gets an empty text.
    return {};
}

} // namespace

// describe reads the message before it is moved into message_, so what() and message_ start from
// the same text.
PDFRenderError::PDFRenderError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

PDFRenderError PDFRenderError::loadFailed(std::string message) {
    return PDFRenderError(Kind::loadFailed, std::move(message));
}

// Kinds without detail pass an empty message.
PDFRenderError PDFRenderError::readinessTimeout() { return PDFRenderError(Kind::readinessTimeout, {}); }
PDFRenderError PDFRenderError::printFailed() { return PDFRenderError(Kind::printFailed, {}); }
PDFRenderError PDFRenderError::watchdogTimeout() { return PDFRenderError(Kind::watchdogTimeout, {}); }
PDFRenderError PDFRenderError::moduleUnavailable(std::string description) {
    return PDFRenderError(Kind::moduleUnavailable, std::move(description));
}
PDFRenderError PDFRenderError::fontsUnreadable(std::string fontNames) {
    return PDFRenderError(Kind::fontsUnreadable, std::move(fontNames));
}
PDFRenderError PDFRenderError::rendererEnded() { return PDFRenderError(Kind::rendererEnded, {}); }

} // namespace ledra
