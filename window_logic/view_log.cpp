/*
 * Passes the activity log's calls on to the form view, widening each line to UTF-16.
 */
#include "view_log.h"

#include "codepage.h"
#include "form_view.h"

namespace installer {

int ViewLog::LineCount() const
{
    return view_.MemoLineCount();
}

void ViewLog::Clear()
{
    view_.ClearMemo();
}

void ViewLog::Add(const NarrowString& line)
{
    view_.AppendMemoLines({ToUtf16(line)});
}

}  // namespace installer
