#pragma once

#include "activity_log.h"
#include "narrow_string.h"

class QPlainTextEdit;

namespace installer {

// The memo's whole text as the installer reads and writes it: lines joined
// by CR LF, although the control itself separates them with '\n'.

// The text, lines joined by CR LF, converted to narrow.
NarrowString MemoText(const QPlainTextEdit& memo);
// Every line break (CR LF, CR or LF) counts as one; the control is touched
// only when the new text differs from its current one.
void SetMemoText(QPlainTextEdit& memo, const NarrowString& text);

// The memo as the activity log writes to it: one line per log line.
class MemoLog : public LogView {
public:
    explicit MemoLog(QPlainTextEdit& memo) : memo_(memo) {}
    int LineCount() const override;
    void Clear() override;
    void Add(const NarrowString& line) override;

private:
    QPlainTextEdit& memo_;
};

}  // namespace installer
