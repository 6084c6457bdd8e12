#pragma once

#include <stdexcept>
#include <string>

namespace ledra {

// Why a render produced no PDF. description() (also what()) is the German text
// shown to the user; a file-system failure is reported as ledra::FileError instead.
class PDFRenderError : public std::runtime_error {
public:
    enum class Kind {
        loadFailed,       // the page could not be loaded; message() holds the engine's text
        readinessTimeout, // the fonts/images wait failed or was ended by the watchdog
        printFailed,      // printing reported failure, or wrote no or an empty file
        watchdogTimeout,  // the time limit passed while the page loaded or printed
        moduleUnavailable, // the Qt WebEngine module cannot be loaded or its engine not started;
                           // message() is the whole text
        fontsUnreadable,  // a font of the program's own cannot be read; message() names them
        rendererEnded,    // the renderer was destroyed before the render ended
    };

    static PDFRenderError loadFailed(std::string message);
    static PDFRenderError readinessTimeout();
    static PDFRenderError printFailed();
    static PDFRenderError watchdogTimeout();
    // `description`: what is missing and what to do (renderingtexts::printModule…).
    static PDFRenderError moduleUnavailable(std::string description);
    static PDFRenderError fontsUnreadable(std::string fontNames);
    static PDFRenderError rendererEnded();

    Kind kind() const { return kind_; }
    // The engine's message of a load failure, the whole text of moduleUnavailable, the
    // fonts' names of fontsUnreadable, empty for the other cases.
    const std::string& message() const { return message_; }
    std::string description() const { return what(); }

private:
    PDFRenderError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
};

} // namespace ledra
