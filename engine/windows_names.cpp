#include "engine/windows_names.h"

#include "engine/codepage.h"
#include "engine/path.h"

#include <string>
#include <string_view>

namespace installer {
namespace {

bool IsDotOrSpace(char c) { return c == '.' || c == ' '; }

bool IsRelativeComponent(std::string_view component) { return component == "." || component == ".."; }

// Calls take(component) for every piece between separators, empty ones
// included.
template <typename Take>
void ForEachComponent(std::string_view entry, Take take)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i <= entry.size(); ++i) {
        if (i == entry.size() || IsEntrySeparator(entry[i])) {
            take(entry.substr(start, i - start));
            start = i + 1;
        }
    }
}

bool IsForbiddenChar(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerCaseChar(a[i]) != LowerCaseChar(b[i]))
            return false;
    }
    return true;
}

// Windows also reads the superscripts ¹ ² ³ as port numbers. It sees the
// name in UTF-16, so the byte is judged by the character it stands for: the
// code page has no superscripts, and its bytes B9, B2, B3 (¹ ² ³ in Latin-1)
// are №, І, і.
bool IsPortDigit(char c)
{
    const char16_t character = ToUtf16(NarrowString(std::string(1, c)))[0];
    return (character >= u'1' && character <= u'9') || character == 0x00B9 || character == 0x00B2 ||
           character == 0x00B3;
}

// A device name claims the component whatever follows its first dot, and
// spaces before that dot do not hide it either ("CON .txt").
bool IsDeviceName(std::string_view component)
{
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (EqualIgnoringCase(stem, device))
            return true;
    }
    if (stem.size() != 4 || !IsPortDigit(stem[3]))
        return false;
    const std::string_view port = stem.substr(0, 3);
    return EqualIgnoringCase(port, "COM") || EqualIgnoringCase(port, "LPT");
}

bool IsWindowsComponent(std::string_view component)
{
    if (component.empty() || IsRelativeComponent(component))
        return true;
    for (const char c : component) {
        if (IsForbiddenChar(c))
            return false;
    }
    return !IsDotOrSpace(component.back()) && !IsDeviceName(component);
}

}  // namespace

bool IsWindowsName(const NarrowString& entry)
{
    bool valid = true;
    ForEachComponent(entry.Bytes(), [&](std::string_view component) {
        if (!IsWindowsComponent(component))
            valid = false;
    });
    return valid;
}

NarrowString WindowsNameKey(const NarrowString& entry)
{
    std::string key;
    key.reserve(entry.Bytes().size());
    bool first = true;
    ForEachComponent(entry.Bytes(), [&](std::string_view component) {
        if (!first)
            key += '\\';
        first = false;
        if (!IsRelativeComponent(component)) {
            while (!component.empty() && IsDotOrSpace(component.back()))
                component.remove_suffix(1);
        }
        for (const char c : component)
            key += LowerCaseChar(c);
    });
    return NarrowString(std::move(key));
}

}  // namespace installer
