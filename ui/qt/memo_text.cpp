#include "ui/qt/memo_text.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace installer::qt {

std::u16string MemoText(const QPlainTextEdit& memo)
{
    QString text = memo.toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text.toStdU16String();
}

void SetMemoText(QPlainTextEdit& memo, const std::u16string& text)
{
    QString lines = QString::fromStdU16String(text);
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    memo.setPlainText(lines);
}

int MemoLineCount(const QPlainTextEdit& memo) { return memo.document()->isEmpty() ? 0 : memo.document()->blockCount(); }

void AppendMemoLines(QPlainTextEdit& memo, const std::vector<std::u16string>& lines)
{
    if (lines.empty())
        return;
    QString text = QString::fromStdU16String(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i)
        text += QLatin1Char('\n') + QString::fromStdU16String(lines[i]);
    memo.appendPlainText(text);
}

}  // namespace installer::qt
