#pragma once

#include <string>
#include <vector>

class QPlainTextEdit;

namespace installer::qt {

// The memo's text as the window's logic reads and writes it: lines joined by
// CR LF, although the control itself separates them with '\n'.

std::u16string MemoText(const QPlainTextEdit& memo);
// Every line break (CR LF, CR or LF) counts as one.
void SetMemoText(QPlainTextEdit& memo, const std::u16string& text);
// 0 for an empty memo, which still holds one empty block.
int MemoLineCount(const QPlainTextEdit& memo);
// The lines after the last one, appended in one edit.
void AppendMemoLines(QPlainTextEdit& memo, const std::vector<std::u16string>& lines);

}  // namespace installer::qt
