#pragma once

// The file and folder choosers of the settings panes, behind one replaceable seam:
// by default a window-modal QFileDialog opened with open(); tests install their own.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace ledra::app {

struct PathRequest {
    enum class Kind { folder, imageFile };
    Kind kind = Kind::folder;
    QString title{};       // the dialog's message
    QString acceptLabel{}; // the confirm button's title
    QString startPath{};   // the folder (or file) the dialog starts at
};

// Calls `done` once: with the chosen absolute path, or nothing when cancelled.
using PathChooser =
    std::function<void(QWidget* parent, const PathRequest& request, std::function<void(std::optional<QString>)> done)>;

// Installs the chooser every pane uses from now on; an empty one restores the dialog.
void setPathChooser(PathChooser chooser);
// Runs the installed chooser.
void choosePath(QWidget* parent, const PathRequest& request, std::function<void(std::optional<QString>)> done);

} // namespace ledra::app
