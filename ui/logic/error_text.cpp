#include "ui/logic/error_text.h"

#include "engine/codepage.h"
#include "engine/path.h"

namespace installer {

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
        name[i] = LowerCase(name[i]);
    return name;
}

}  // namespace installer
