#pragma once

#include "backends/win32/windows_api.h"

#include "ui/logic/shell.h"

namespace installer::win32 {

// Opens an item with its default handler through the Windows shell: a folder
// in the file manager, a "www." address in the web browser, a program starts.
class Win32Shell : public Shell {
public:
    // The window that owns whatever the shell shows; set once it exists.
    void SetOwner(HWND owner) { owner_ = owner; }
    void Open(const NarrowString& target) override;

private:
    HWND owner_ = nullptr;
};

}  // namespace installer::win32
