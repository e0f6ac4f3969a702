#include "folder_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace installer {

std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& prompt, const QString& startFolder)
{
    auto dialog = std::make_unique<QFileDialog>(parent, prompt);
    dialog->setFileMode(QFileDialog::Directory);
    // ReadOnly takes away the dialog's "new folder" button and menu entries.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog->setLabelText(QFileDialog::LookIn, prompt);
    if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir())
        dialog->setDirectory(startFolder);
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
