#include "engine/string_list.h"

#include "engine/codepage.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace installer {
namespace {

// The text as UTF-16 after its byte-order mark; nothing without one.
std::optional<std::u16string> Decode(std::string_view bytes)
{
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF"))
        return Utf8ToUtf16(bytes.substr(3));
    const bool little = starts("\xFF\xFE");
    if (!little && !starts("\xFE\xFF"))
        return std::nullopt;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd last byte is half a character: dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second));
    }
    return text;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return LowerCaseChar(x) == LowerCaseChar(y); });
}

std::string_view CodePageText(std::string_view bytes, std::string& converted)
{
    std::optional<std::u16string> text = Decode(bytes);
    // Code-page bytes are their own text: every byte stands for a character.
    if (!text)
        return bytes.substr(0, bytes.find('\0'));
    text->resize(std::min(text->size(), text->find(u'\0')));
    const NarrowString narrow = FromUtf16(*text);
    text.reset();  // the wide form goes before the copy is made
    converted = narrow.Bytes();
    return converted;
}

bool LineReader::Next(std::string_view& line)
{
    if (position_ >= text_.size())
        return false;
    const std::size_t end = std::min(text_.find_first_of("\r\n", position_), text_.size());
    line = text_.substr(position_, end - position_);
    position_ = end;
    if (position_ < text_.size() && text_[position_] == '\r')
        ++position_;
    if (position_ < text_.size() && text_[position_] == '\n')
        ++position_;
    return true;
}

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
    std::string converted;
    LineReader reader(CodePageText(bytes, converted));
    lines_.clear();
    for (std::string_view line; reader.Next(line);)
        lines_.emplace_back(std::string(line));
}

}  // namespace installer
