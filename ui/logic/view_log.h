#pragma once

#include "engine/activity_log.h"

#include <chrono>
#include <functional>
#include <vector>

namespace installer {

class FormView;

// The time that paces the window's drawing, never set back.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Log lines waiting to be shown are appended at most once per frame.
inline constexpr std::chrono::milliseconds kLogFrame{30};

// The memo as the activity log writes to it. Each line is made when it
// happens, but it waits to be shown: the waiting lines are appended together,
// at most once per frame, so that a run of many small files does not redraw
// the memo for every line. The line count includes the waiting lines, so the
// clear at the line limit falls where it would if every line were shown at once.
class ViewLog : public LogView {
public:
    ViewLog(FormView& view, MonotonicClock now);

    int LineCount() const override;
    // The clear at the line limit, shown with the lines that follow it.
    void Clear() override;
    void Add(const NarrowString& line) override;

    // Empties the memo at once, dropping the lines that wait.
    void ClearNow();
    // Shows the waiting lines now.
    void Show();
    // Shows them unless they were last shown less than a frame ago.
    void ShowIfDue();

private:
    FormView& view_;
    MonotonicClock now_;
    std::vector<NarrowString> waiting_;
    bool clearWaiting_ = false;
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace installer
