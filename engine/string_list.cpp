#include "engine/string_list.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/codepage.h"

namespace installer {
namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerCaseChar(x) == LowerCaseChar(y);
           });
}

// The text as UTF-16 after its byte-order mark, if any.
std::u16string Decode(std::string_view bytes)
{
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF"))
        return Utf8ToUtf16(bytes.substr(3));
    const bool little = starts("\xFF\xFE");
    if (little || starts("\xFE\xFF")) {
        std::u16string text;
        // An odd last byte is half a character: dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto first = static_cast<unsigned char>(bytes[i]);
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            text.push_back(static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second));
        }
        return text;
    }
    return ToUtf16(NarrowString(std::string(bytes)));
}

}  // namespace

int StringList::Count() const { return static_cast<int>(lines_.size()); }

const NarrowString& StringList::At(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return lines_[static_cast<std::size_t>(index)];
}

void StringList::Add(const NarrowString& line) { lines_.push_back(line); }

void StringList::Clear() { lines_.clear(); }

int StringList::IndexOf(const NarrowString& text) const
{
    for (int i = 0; i < Count(); ++i) {
        if (EqualIgnoringCase(lines_[static_cast<std::size_t>(i)].Bytes(), text.Bytes()))
            return i;
    }
    return -1;
}

void StringList::LoadFromText(std::string_view bytes)
{
    const std::u16string text = Decode(bytes);
    lines_.clear();
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] != u'\0') {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] != u'\0' && text[pos] != u'\r' && text[pos] != u'\n')
            ++pos;
        lines_.push_back(FromUtf16(std::u16string_view(text).substr(start, pos - start)));
        if (pos < text.size() && text[pos] == u'\r')
            ++pos;
        if (pos < text.size() && text[pos] == u'\n')
            ++pos;
    }
}

}  // namespace installer
