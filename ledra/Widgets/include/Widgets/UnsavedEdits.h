// What a screen or sheet holds that the user typed or chose but did not store yet: the
// settings panes and the billing-rule sheet. The settings window keeps such a pane
// across tab changes, and quitting asks whether to store it (a termination signal
// stores it without asking). GUI thread only.
#pragma once

namespace ledra {

class UnsavedEdits {
public:
    virtual ~UnsavedEdits() = default;
    // Whether storing what the screen shows would change what is stored: what quitting
    // asks about.
    virtual bool hasUnsavedChanges() const = 0;
    // Stores it as the screen's own save does; false when it was refused or failed (the
    // screen then says why and keeps the typing).
    virtual bool saveUnsavedChanges() = 0;
    // Drops it: the screen shows what was stored when it last loaded or saved.
    virtual void discardUnsavedChanges() = 0;
    // Whether the screen holds typing that must stay on screen while its window is
    // open, a setting or not yet one (a fixed text typed but not added).
    virtual bool holdsTyping() const { return hasUnsavedChanges(); }
};

} // namespace ledra
