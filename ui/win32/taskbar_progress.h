#pragma once

#include "backends/win32/windows_api.h"

#include "ui/logic/form_view.h"

struct ITaskbarList3;

namespace installer::win32 {

// The progress on a window's taskbar button, where the system offers it.
class TaskbarProgress {
public:
    TaskbarProgress() = default;
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // Shows the status bar's progress on window's button.
    void Show(HWND window, const StatusShown& status);

private:
    // The taskbar's progress interface: asked for once, at the first progress
    // to show; null where the system has none (or COM is not started).
    ITaskbarList3* taskbar_ = nullptr;
    bool taskbarAsked_ = false;
};

}  // namespace installer::win32
