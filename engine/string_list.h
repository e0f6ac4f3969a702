#pragma once

#include "engine/narrow_string.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// True when a and b are equal without regard to the case of Latin and
// Cyrillic letters (Ё and ё included).
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The bytes of a file as code-page text, read as LoadFromText reads them: a
// byte-order mark tells UTF-8 (EF BB BF), UTF-16LE (FF FE) or UTF-16BE
// (FE FF); without one the bytes are code-page text; a NUL ends the text;
// characters the code page lacks become '?'. A view of bytes when there is
// no mark, else of converted.
std::string_view CodePageText(std::string_view bytes, std::string& converted);

// The lines of code-page text one at a time, as views of it: CR LF, a lone
// CR or a lone LF ends a line, and a break at the very end adds no empty line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    // The next line; false after the last.
    bool Next(std::string_view& line);
    // Where the next line begins.
    std::size_t Position() const { return position_; }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// An ordered list of text lines, indexed from 0.
class StringList {
public:
    int Count() const;
    // Throws std::out_of_range outside 0..Count()-1.
    const NarrowString& At(int index) const;
    const NarrowString& operator[](int index) const { return At(index); }
    void Add(const NarrowString& line);
    void Clear();

    // Index of the first line equal to text without regard to the case of
    // Latin and Cyrillic letters (Ё and ё included); -1 when there is none.
    int IndexOf(const NarrowString& text) const;

    // Replaces the lines with those of a whole text. A byte-order mark tells
    // UTF-8 (EF BB BF), UTF-16LE (FF FE) or UTF-16BE (FE FF); without one the
    // bytes are code-page text. Lines end at CR LF, a lone CR or a lone LF; a
    // break at the very end adds no empty line; a NUL ends the text.
    // Characters the code page lacks become '?'.
    void LoadFromText(std::string_view bytes);

private:
    std::vector<NarrowString> lines_;
};

}  // namespace installer
