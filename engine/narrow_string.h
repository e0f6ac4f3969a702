#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace installer {

// Raised by NarrowString::At for a position outside 1..Length().
class RangeError : public std::out_of_range {
public:
    RangeError();
};

// The installer's own text type: bytes in the installer's single-byte code
// page (Windows-1251, see codepage.h). Every byte is one character and all
// positions are 1-based; 0 means "not found".
class NarrowString {
public:
    NarrowString() = default;
    // Takes the bytes as they are: use Ansi() for program literals.
    explicit NarrowString(std::string bytes);
    explicit NarrowString(const char* bytes);

    int Length() const;
    bool IsEmpty() const;
    const std::string& Bytes() const { return bytes_; }

    // The byte at a 1-based index; throws RangeError outside 1..Length().
    char At(int index) const;
    // Up to count characters from index; an index below 1 counts as 1.
    NarrowString Substring(int index, int count) const;
    // Removes count characters at index; out-of-range requests change nothing.
    void Erase(int index, int count);
    // Inserts piece so that it starts at index; clamps to front and end.
    void Insert(const NarrowString& piece, int index);

    NarrowString& operator+=(const NarrowString& other);
    friend NarrowString operator+(const NarrowString& a, const NarrowString& b);
    friend bool operator==(const NarrowString& a, const NarrowString& b) = default;

private:
    std::string bytes_;
};

// 1-based position of the first occurrence of pattern in text, byte for byte;
// 0 when absent or when either is empty.
int Find(const NarrowString& text, const NarrowString& pattern);

// Every occurrence of pattern replaced by replacement, left to right, in one
// pass that never searches inserted text again. An empty pattern changes nothing.
NarrowString ReplaceAll(NarrowString source, NarrowString pattern, NarrowString replacement);

}  // namespace installer
