#include "ui/win32/folder_chooser.h"

#include "engine/path.h"

#include "backends/win32/wide_text.h"

#include <shlobj.h>

namespace installer::win32 {

namespace {

// Selects the start folder once the browser's window is there.
int CALLBACK SelectStartFolder(HWND browser, UINT message, LPARAM /*lParam*/, LPARAM data)
{
    if (message == BFFM_INITIALIZED && data != 0)
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

std::u16string ChooserStartFolder(const std::u16string& folder,
                                  const std::function<bool(const std::u16string&)>& isFolder)
{
    std::u16string candidate = folder;
    while (!candidate.empty()) {
        if (isFolder(candidate))
            return candidate;
        // Up one level: drop the last name and the separators before it.
        std::size_t end = candidate.size();
        while (end > 0 && IsPathSeparator(candidate[end - 1]))
            --end;
        while (end > 0 && !IsPathSeparator(candidate[end - 1]))
            --end;
        while (end > 0 && IsPathSeparator(candidate[end - 1]))
            --end;
        // "C:" stands for the drive's root.
        if (end == 2 && candidate[1] == u':')
            return isFolder(candidate.substr(0, 2) + u"\\") ? candidate.substr(0, 2) + u"\\" : std::u16string();
        candidate.resize(end);
    }
    return {};
}

bool IsExistingFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::u16string> BrowseFolderChooser::Choose(HWND owner, const std::u16string& prompt,
                                                          const std::u16string& startFolder)
{
    const std::wstring title = Wide(prompt);
    const std::wstring start = Wide(ChooserStartFolder(startFolder, IsExistingFolder));

    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    info.lpfn = SelectStartFolder;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());

    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr)
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    const bool isPath = SHGetPathFromIDListW(chosen, path) != FALSE;
    CoTaskMemFree(chosen);
    if (!isPath)
        return std::nullopt;
    return Utf16(path);
}

}  // namespace installer::win32
