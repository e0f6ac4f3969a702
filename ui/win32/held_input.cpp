#include "ui/win32/held_input.h"

#include <initializer_list>

namespace installer::win32 {

void HeldInput::ProcessMessagesDuringTransfer()
{
    // Input is taken from the queue only where it is meant for the Cancel
    // button or the close box; all other input stays there, in order, for the
    // message loop or the workflow's next point. Messages sent from other
    // threads are handled by every PeekMessageW call.
    MSG message;
    const auto dispatch = [&message] {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    };
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT))
        dispatch();
    for (const UINT timer : {UINT{WM_TIMER}, UINT{0x0118}}) {  // and the caret's system timer
        while (PeekMessageW(&message, nullptr, timer, timer, PM_REMOVE))
            dispatch();
    }
    while (cancel_ != nullptr && PeekMessageW(&message, cancel_, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
        dispatch();
    if (window_ == nullptr)
        return;
    while (PeekMessageW(&message, window_, WM_CLOSE, WM_CLOSE, PM_REMOVE))
        dispatch();
    if (PeekMessageW(&message, window_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_NOREMOVE) &&
        (message.wParam & 0xFFF0) == SC_CLOSE) {
        PeekMessageW(&message, window_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE);
        dispatch();
    }
    if (window_ != nullptr && PeekMessageW(&message, window_, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_NOREMOVE) &&
        message.wParam == HTCLOSE) {
        PeekMessageW(&message, window_, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE);
        dispatch();
    }
}

void HeldInput::Deliver()
{
    // Nothing is held aside: the input waits in the thread's own queue, and
    // the next look at the queue takes it in order.
}

void HeldInput::Drop()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
}

}  // namespace installer::win32
