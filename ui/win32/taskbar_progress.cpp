#include "ui/win32/taskbar_progress.h"

#include <algorithm>
#include <cstdint>
#include <shobjidl.h>

namespace installer::win32 {

TaskbarProgress::~TaskbarProgress()
{
    if (taskbar_ != nullptr)
        taskbar_->Release();
}

void TaskbarProgress::Show(HWND window, const StatusShown& status)
{
    if (taskbar_ == nullptr && !taskbarAsked_ && status.progress != StatusShown::Progress::kNone) {
        taskbarAsked_ = true;
        ITaskbarList3* list = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                       reinterpret_cast<void**>(&list)))) {
            if (SUCCEEDED(list->HrInit()))
                taskbar_ = list;
            else
                list->Release();
        }
    }
    if (taskbar_ == nullptr || window == nullptr)
        return;
    // A call the taskbar refuses (no button yet) changes nothing.
    switch (status.progress) {
    case StatusShown::Progress::kNone:
        taskbar_->SetProgressState(window, TBPF_NOPROGRESS);
        break;
    case StatusShown::Progress::kRunning:
        if (status.total == 0) {
            taskbar_->SetProgressState(window, TBPF_INDETERMINATE);
        } else {
            taskbar_->SetProgressState(window, TBPF_NORMAL);
            taskbar_->SetProgressValue(window, status.done, status.total);
        }
        break;
    case StatusShown::Progress::kFailed:
        taskbar_->SetProgressState(window, TBPF_ERROR);
        taskbar_->SetProgressValue(window, status.done, std::max<std::uint64_t>(status.total, 1));
        break;
    }
}

}  // namespace installer::win32
