#pragma once

#include <QString>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace installer::qt {

// Lets the user pick one existing folder, modally over parent. Returns the
// folder's full path, or nothing when the user cancels or closes the chooser.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    virtual std::optional<QString> Choose(QWidget* parent, const QString& prompt, const QString& startFolder) = 0;
};

// Qt's own folder dialog: folders only, no way to make one, the prompt as its
// title and above the folder view; it starts at startFolder when that folder
// exists, else at the nearest existing folder above it.
std::unique_ptr<QFileDialog> MakeFolderDialog(QWidget* parent, const QString& prompt, const QString& startFolder);

class DialogFolderChooser : public FolderChooser {
public:
    std::optional<QString> Choose(QWidget* parent, const QString& prompt, const QString& startFolder) override;
};

}  // namespace installer::qt
