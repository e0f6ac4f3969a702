#include "ui/logic/error_text.h"

#include "engine/codepage.h"
#include "engine/path.h"

namespace installer {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// How many characters of text, read from its start (or from its end), fill
// at most `lines` lines of the box.
std::size_t FittingCharacters(std::u16string_view text, int lines, bool fromEnd)
{
    int line = 1;
    int column = 0;
    for (std::size_t n = 0; n < text.size(); ++n) {
        const char16_t c = fromEnd ? text[text.size() - 1 - n] : text[n];
        if (c == u'\r')
            continue;
        if (c == u'\n' || column == kErrorBoxLineLength) {
            if (++line > lines)
                return n;
            column = 0;
            if (c == u'\n')
                continue;
        }
        ++column;
    }
    return text.size();
}

// Breaks every run of more than kErrorBoxLineLength characters without a
// space or line break into lines of that length.
std::u16string BrokenIntoLines(const std::u16string& text)
{
    std::u16string broken;
    broken.reserve(text.size() + text.size() / kErrorBoxLineLength);
    int run = 0;
    for (const char16_t c : text) {
        if (c == u' ' || c == u'\r' || c == u'\n') {
            run = 0;
        } else if (run >= kErrorBoxLineLength || (run == kErrorBoxLineLength - 1 && IsHighSurrogate(c))) {
            // A pair of code units goes to the next line whole.
            broken += u'\n';
            run = 0;
        }
        broken += c;
        if (c != u' ' && c != u'\r' && c != u'\n')
            ++run;
    }
    return broken;
}

}  // namespace

std::u16string WithFullStop(std::u16string message)
{
    if (!message.empty() && message.back() > u'.')
        message += u'.';
    return message;
}

std::u16string ShortenedForBox(const std::u16string& message)
{
    if (FittingCharacters(message, kErrorBoxLines, false) == message.size())
        return BrokenIntoLines(message);
    // Half the lines for the start; the end takes one fewer, as "…" joins
    // the two on a line of their own making.
    std::size_t head = FittingCharacters(message, kErrorBoxLines / 2, false);
    std::size_t tail = FittingCharacters(message, kErrorBoxLines / 2 - 1, true);
    if (head > 0 && (IsHighSurrogate(message[head - 1]) || message[head - 1] == u'\r'))
        --head;
    if (tail > 0 && IsLowSurrogate(message[message.size() - tail]))
        --tail;
    return BrokenIntoLines(message.substr(0, head) + u'…' + message.substr(message.size() - tail));
}

std::u16string ErrorBoxText(const std::u16string& message) { return WithFullStop(ShortenedForBox(message)); }

std::u16string ApplicationTitle(const std::u16string& executablePath)
{
    std::size_t start = executablePath.size();
    while (start > 0 && !EndsFolderName(executablePath[start - 1]))
        --start;
    std::u16string name = executablePath.substr(start);
    name = name.substr(0, name.find(u'.'));
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = LowerCase(name[i]);
    return name;
}

}  // namespace installer
