#include "Settings/PathChooser.h"

#include <QFileDialog>
#include <QPointer>

namespace ledra::app {

namespace {

PathChooser& installedChooser() {
    static PathChooser chooser;
    return chooser;
}

void openFileDialog(QWidget* parent, const PathRequest& request, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, request.title, request.startPath);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (request.kind == PathRequest::Kind::folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(QStringLiteral("Bilder (*.png *.jpg *.jpeg *.svg)"));
    }
    auto callback = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, callback](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty()) {
            (*callback)(QFileInfo(files.first()).absoluteFilePath());
        } else {
            (*callback)(std::nullopt);
        }
    });
    dialog->open();
}

} // namespace

void setPathChooser(PathChooser chooser) { installedChooser() = std::move(chooser); }

void choosePath(QWidget* parent, const PathRequest& request, std::function<void(std::optional<QString>)> done) {
    if (installedChooser()) {
        installedChooser()(parent, request, std::move(done));
    } else {
        openFileDialog(parent, request, std::move(done));
    }
}

} // namespace ledra::app
