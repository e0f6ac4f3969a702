#include "ui/win32/message_loop.h"

#include "ui/win32/form_install_program.h"

namespace installer::win32 {

void RunMessageLoop(TFormInstallProgram& form)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!form.TakeDialogMessage(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void ProcessWaitingMessages(TFormInstallProgram& form)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));  // for the message loop
            return;
        }
        if (!form.TakeDialogMessage(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace installer::win32
