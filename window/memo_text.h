#pragma once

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

}  // namespace installer
