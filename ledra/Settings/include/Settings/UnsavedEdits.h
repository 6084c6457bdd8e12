// What a settings screen holds that the user typed or chose but did not store yet. The
// settings window keeps such a screen across tab changes, and quitting asks whether to
// store it. GUI thread only.
#pragma once

namespace ledra::app {

class UnsavedEdits {
public:
    virtual ~UnsavedEdits() = default;
    // Whether the screen shows something that differs from what is stored.
    virtual bool hasUnsavedChanges() const = 0;
    // Stores it as the screen's own save does; false when it was refused or failed (the
    // screen then says why and keeps the typing).
    virtual bool saveUnsavedChanges() = 0;
    // Drops it: the screen shows what was stored when it last loaded or saved.
    virtual void discardUnsavedChanges() = 0;
};

} // namespace ledra::app
