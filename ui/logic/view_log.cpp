#include "ui/logic/view_log.h"

#include "ui/logic/form_view.h"

#include "engine/codepage.h"

#include <string>
#include <utility>

namespace installer {

ViewLog::ViewLog(FormView& view, MonotonicClock now) : view_(view), now_(std::move(now)) {}

int ViewLog::LineCount() const
{
    return (clearWaiting_ ? 0 : view_.MemoLineCount()) + static_cast<int>(waiting_.size());
}

void ViewLog::Clear()
{
    waiting_.clear();
    clearWaiting_ = true;
}

void ViewLog::Add(const NarrowString& line) { waiting_.push_back(line); }

void ViewLog::ClearNow()
{
    waiting_.clear();
    clearWaiting_ = false;
    view_.ClearMemo();
}

void ViewLog::Show()
{
    lastShown_ = now_();
    if (clearWaiting_) {
        clearWaiting_ = false;
        view_.ClearMemo();
    }
    if (waiting_.empty())
        return;
    std::vector<std::u16string> lines;
    lines.reserve(waiting_.size());
    for (const NarrowString& line : waiting_)
        lines.push_back(ToUtf16(line));
    waiting_.clear();
    view_.AppendMemoLines(lines);
}

void ViewLog::ShowIfDue()
{
    if ((clearWaiting_ || !waiting_.empty()) && now_() - lastShown_ >= kLogFrame)
        Show();
}

}  // namespace installer
