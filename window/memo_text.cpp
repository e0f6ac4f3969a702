/*
 * Translates between the control's '\n' line breaks and the CR LF text the installer works with,
 * and gives the activity log a line-by-line way into the same control.
 */
#include "memo_text.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include "qt_text.h"

namespace installer {

NarrowString MemoText(const QPlainTextEdit& memo)
{
    QString text = memo.toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return ToNarrow(text);
}

void SetMemoText(QPlainTextEdit& memo, const NarrowString& text)
{
    QString lines = ToQString(text);
    // CR LF must go first: replacing lone CRs first would turn "a\r\nb" into "a\n\nb", adding an
    // empty line.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (lines != memo.toPlainText())
        memo.setPlainText(lines);
}

int MemoLog::LineCount() const
{
    // An empty document still holds one empty block.
    return memo_.document()->isEmpty() ? 0 : memo_.document()->blockCount();
}

void MemoLog::Clear()
{
    memo_.clear();
}

void MemoLog::Add(const NarrowString& line)
{
    memo_.appendPlainText(ToQString(line));
}

}  // namespace installer
