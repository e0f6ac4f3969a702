#include "engine/narrow_string.h"

#include <algorithm>
#include <vector>

namespace installer {

RangeError::RangeError() : std::out_of_range("Range check error") {}

NarrowString::NarrowString(std::string bytes) : bytes_(std::move(bytes)) {}

NarrowString::NarrowString(const char* bytes) : bytes_(bytes ? bytes : "") {}

int NarrowString::Length() const { return static_cast<int>(bytes_.size()); }

bool NarrowString::IsEmpty() const { return bytes_.empty(); }

char NarrowString::At(int index) const
{
    if (index < 1 || index > Length())
        throw RangeError();
    return bytes_[static_cast<std::size_t>(index - 1)];
}

NarrowString NarrowString::Substring(int index, int count) const
{
    if (index < 1)
        index = 1;
    if (count <= 0 || index > Length())
        return {};
    count = std::min(count, Length() - index + 1);
    return NarrowString(bytes_.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

void NarrowString::Erase(int index, int count)
{
    if (index < 1 || index > Length() || count <= 0)
        return;
    count = std::min(count, Length() - index + 1);
    bytes_.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
}

void NarrowString::Insert(const NarrowString& piece, int index)
{
    if (piece.IsEmpty())
        return;
    index = std::clamp(index, 1, Length() + 1);
    bytes_.insert(static_cast<std::size_t>(index - 1), piece.bytes_);
}

NarrowString& NarrowString::operator+=(const NarrowString& other)
{
    bytes_ += other.bytes_;
    return *this;
}

NarrowString operator+(const NarrowString& a, const NarrowString& b)
{
    NarrowString result(a);
    result += b;
    return result;
}

namespace {

// Searches one pattern in time linear in the text (Knuth-Morris-Pratt), so
// that no input makes a search quadratic: a manifest line may be megabytes.
class PatternSearch {
public:
    explicit PatternSearch(std::string_view pattern) : pattern_(pattern), border_(pattern.size(), 0)
    {
        // border_[i]: length of the longest proper prefix of pattern[0..i]
        // that is also its suffix.
        std::size_t length = 0;
        for (std::size_t i = 1; i < pattern_.size(); ++i) {
            while (length > 0 && pattern_[i] != pattern_[length])
                length = border_[length - 1];
            if (pattern_[i] == pattern_[length])
                ++length;
            border_[i] = length;
        }
    }

    // Offset of the first occurrence that starts at from or later; npos when
    // there is none. The pattern is not empty.
    std::size_t FindIn(std::string_view text, std::size_t from) const
    {
        std::size_t matched = 0;
        for (std::size_t i = from; i < text.size(); ++i) {
            while (matched > 0 && text[i] != pattern_[matched])
                matched = border_[matched - 1];
            if (text[i] == pattern_[matched])
                ++matched;
            if (matched == pattern_.size())
                return i + 1 - matched;
        }
        return std::string_view::npos;
    }

private:
    std::string_view pattern_;
    std::vector<std::size_t> border_;
};

}  // namespace

int Find(const NarrowString& text, const NarrowString& pattern)
{
    if (pattern.IsEmpty() || text.IsEmpty() || pattern.Length() > text.Length())
        return 0;
    const std::size_t at = PatternSearch(pattern.Bytes()).FindIn(text.Bytes(), 0);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// Its interface takes all three narrow strings by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
NarrowString ReplaceAll(NarrowString source, NarrowString pattern, NarrowString replacement)
{
    if (pattern.IsEmpty() || pattern.Length() > source.Length())
        return source;
    // One pass over the source: the text between occurrences is copied, each
    // occurrence is replaced, and the search resumes behind it, so inserted
    // text is never searched again.
    const std::string& text = source.Bytes();
    const std::size_t patternLength = pattern.Bytes().size();
    const PatternSearch search(pattern.Bytes());
    std::size_t at = search.FindIn(text, 0);
    if (at == std::string_view::npos)
        return source;
    std::string result;
    result.reserve(text.size());  // the usual case: a result about as long as the source
    std::size_t copied = 0;
    for (; at != std::string_view::npos; at = search.FindIn(text, copied)) {
        result.append(text, copied, at - copied);
        result += replacement.Bytes();
        copied = at + patternLength;
    }
    result.append(text, copied);
    return NarrowString(std::move(result));
}

}  // namespace installer
