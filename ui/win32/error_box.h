#pragma once

#include "backends/win32/windows_api.h"

#include <string>

namespace installer::win32 {

// Shows an error that ended a handler or the start-up; tests replace it.
class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // message is the error's own text, without the full stop the box adds.
    virtual void Show(HWND owner, const std::u16string& message) = 0;
};

// The system's message box: error icon, one OK button, the application title.
class MessageErrorBox : public ErrorBox {
public:
    // The title made from this executable's file name.
    MessageErrorBox();
    void Show(HWND owner, const std::u16string& message) override;

    const std::u16string& Title() const { return title_; }

private:
    std::u16string title_;
};

// This executable's full path.
std::u16string ExecutablePath();

}  // namespace installer::win32
