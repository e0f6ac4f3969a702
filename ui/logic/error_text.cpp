#include "ui/logic/error_text.h"

#include "engine/path.h"

namespace installer {

namespace {

// Lower case for the alphabets a file name of this program can hold: Latin
// (ASCII and Latin-1), Greek and Cyrillic. Other characters stay as they are.
char16_t ToLower(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7))
        return static_cast<char16_t>(c + 0x20);
    if ((c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) || (c >= 0x0410 && c <= 0x042F))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0400 && c <= 0x040F)
        return static_cast<char16_t>(c + 0x50);
    return c;
}

}  // namespace

std::u16string WithFullStop(std::u16string message)
{
    if (!message.empty() && message.back() > u'.')
        message += u'.';
    return message;
}

std::u16string ApplicationTitle(const std::u16string& executablePath)
{
    std::size_t start = executablePath.size();
    while (start > 0 && !EndsFolderName(executablePath[start - 1]))
        --start;
    std::u16string name = executablePath.substr(start);
    name = name.substr(0, name.find(u'.'));
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = ToLower(name[i]);
    return name;
}

}  // namespace installer
