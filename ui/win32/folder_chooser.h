#pragma once

#include "backends/win32/windows_api.h"

#include <functional>
#include <optional>
#include <string>

namespace installer::win32 {

// The folder chooser, modal over its owner; tests replace it.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder's full path, or nothing when the user cancels.
    virtual std::optional<std::u16string> Choose(HWND owner, const std::u16string& prompt,
                                                 const std::u16string& startFolder) = 0;
};

// Where the chooser starts: the folder itself when it exists, else the
// nearest existing folder above it; empty when there is none (the chooser
// then starts with nothing selected).
std::u16string ChooserStartFolder(const std::u16string& folder,
                                  const std::function<bool(const std::u16string&)>& isFolder);

// The shell's folder browser (SHBrowseForFolderW), new style, file-system
// folders only, without a button for making a folder.
class BrowseFolderChooser : public FolderChooser {
public:
    std::optional<std::u16string> Choose(HWND owner, const std::u16string& prompt,
                                         const std::u16string& startFolder) override;
};

// True when a folder exists at the path.
bool IsExistingFolder(const std::u16string& path);

}  // namespace installer::win32
