#include "ui/qt/folder_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace installer::qt {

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

// Qt's file model formats sizes and dates in the system's locale; the
// chooser shows them in the program's (Russian) one, like its other texts.
class ProgramLocaleColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

QVariant ProgramLocaleColumns::data(const QModelIndex& index, int role) const
{
    // The file model's columns: name, size, type, date modified.
    constexpr int kSizeColumn = 1;
    constexpr int kDateColumn = 3;
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files != nullptr && role == Qt::DisplayRole) {
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDateColumn)
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        if (index.column() == kSizeColumn && !files->isDir(source))
            return QLocale().formattedDataSize(files->size(source));
    }
    return QIdentityProxyModel::data(index, role);
}

}  // namespace

std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& prompt, const QString& startFolder)
{
    auto dialog = std::make_unique<QFileDialog>(parent, prompt);
    dialog->setFileMode(QFileDialog::Directory);
    // ReadOnly takes away the dialog's "new folder" button and menu entries.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog->setLabelText(QFileDialog::LookIn, prompt);
    dialog->setProxyModel(new ProgramLocaleColumns(dialog.get()));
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

}  // namespace installer::qt
