#pragma once

#include <string_view>
#include <vector>

#include "engine/narrow_string.h"

namespace installer {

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
