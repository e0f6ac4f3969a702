#include "narrow_string.h"

#include <algorithm>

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

int Find(const NarrowString& text, const NarrowString& pattern)
{
    if (pattern.IsEmpty() || text.IsEmpty() || pattern.Length() > text.Length())
        return 0;
    const auto at = text.Bytes().find(pattern.Bytes());
    return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

NarrowString ReplaceAll(NarrowString source, NarrowString pattern, NarrowString replacement)
{
    NarrowString work(std::move(source));
    int position = Find(work, pattern);
    while (position != 0) {
        work.Erase(position, pattern.Length());
        work.Insert(replacement, position);
        // Resume behind the inserted text so it is never searched again.
        const int resume = position + replacement.Length();
        const int found = Find(work.Substring(resume, work.Length() - resume + 1), pattern);
        position = found == 0 ? 0 : resume + found - 1;
    }
    return work;
}

}  // namespace installer
