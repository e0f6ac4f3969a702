#include "folder_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace installer {

namespace {

// The folder itself when it exists, else the nearest existing folder above
// it: the proposed folder is made only by the install, so on a first run the
// chooser opens where it would be made. Empty for an empty or relative text
// that names no folder.
QString NearestExistingFolder(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    if (QFileInfo(folder).isDir())
        return folder;
    if (QFileInfo(folder).isRelative())
        return {};
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return {};
        path = parent;
    }
    return path;
}

}  // namespace

std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& prompt, const QString& startFolder)
{
    auto dialog = std::make_unique<QFileDialog>(parent, prompt);
    dialog->setFileMode(QFileDialog::Directory);
    // ReadOnly takes away the dialog's "new folder" button and menu entries.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog->setLabelText(QFileDialog::LookIn, prompt);
    const QString start = NearestExistingFolder(startFolder);
    if (!start.isEmpty())
        dialog->setDirectory(start);
    return dialog;
}

std::optional<QString> DialogFolderChooser::Choose(QWidget* parent, const QString& prompt, const QString& startFolder)
{
    const auto dialog = MakeFolderDialog(parent, prompt, startFolder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog->selectedFiles().constFirst());
}

}  // namespace installer
