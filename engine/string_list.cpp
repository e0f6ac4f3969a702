#include "engine/string_list.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "engine/codepage.h"

namespace installer {
namespace {

// Lower case of every code-page byte, derived from the code page's own
// characters: Latin A-Z, Cyrillic А-Я, and the Cyrillic letters of
// U+0400..U+040F (Ё, Ђ, Ў, ...) and Ґ.
std::array<char, 256> MakeLowerTable()
{
    std::array<char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        char16_t c = ToUtf16(NarrowString(std::string(1, byte)))[0];
        if ((c >= u'A' && c <= u'Z') || (c >= 0x0410 && c <= 0x042F))
            c = static_cast<char16_t>(c + 0x20);
        else if (c >= 0x0400 && c <= 0x040F)
            c = static_cast<char16_t>(c + 0x50);
        else if (c == 0x0490)
            c = 0x0491;
        const std::u16string lower(1, c);
        table[static_cast<std::size_t>(b)] = FromUtf16(lower).Bytes()[0];
    }
    return table;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    static const std::array<char, 256> lower = MakeLowerTable();
    const auto fold = [](char c) { return lower[static_cast<unsigned char>(c)]; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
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
