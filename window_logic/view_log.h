#pragma once

#include "activity_log.h"

namespace installer {

class FormView;

// The memo as the activity log writes to it: one line per log line.
class ViewLog : public LogView {
public:
    explicit ViewLog(FormView& view) : view_(view) {}
    int LineCount() const override;
    void Clear() override;
    void Add(const NarrowString& line) override;

private:
    FormView& view_;
};

}  // namespace installer
