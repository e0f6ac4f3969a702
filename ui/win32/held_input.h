#pragma once

#include "backends/win32/windows_api.h"

namespace installer::win32 {

// Holds back the user's input to one window while a transfer lets the window
// repaint, so that nothing but Cancel and closing is handled in the middle of
// a transfer. The input is held in the thread's own queue, in order.
class HeldInput {
public:
    // window: the window's handle, whose input is held; cancel: its button
    // whose mouse input still goes through. Both are read at every call: the
    // window is null once it has closed, which a message it handles may do.
    HeldInput(const HWND& window, const HWND& cancel) : window_(window), cancel_(cancel) {}

    // Handles the waiting messages that are no input, the Cancel button's
    // mouse input and a request to close; the rest stays in the queue.
    void ProcessMessagesDuringTransfer();
    // The held input goes to the next look at the queue.
    void Deliver();
    // Drops the keyboard and mouse input waiting in the queue.
    void Drop();

private:
    const HWND& window_;
    const HWND& cancel_;
};

}  // namespace installer::win32
