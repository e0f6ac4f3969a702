#pragma once

#include <stdexcept>
#include <string>

// The product's texts as the installer holds them, in its code page
// (Windows-1251); made on the build machine by make_product_texts.
namespace installer {

// A text that cannot go into the window as it is.
class ProductTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The intro text of a UTF-8 file in the code page: its lines joined by CR LF,
// whatever line breaks the file has; a byte-order mark and one final line
// break (an editor's) left out. ProductTextError names the line (counted
// from 1 in source) that holds a control character other than a tab or a
// character the code page lacks, and a text that is not UTF-8.
std::string IntroTextInCodePage(const std::string& fileText, const std::string& source);

// One line of UTF-8 text (a name) in the code page, checked as above.
std::string LineInCodePage(const std::string& line, const std::string& source);

// A C++ string literal of the bytes, a source line for each line of text.
std::string CppLiteral(const std::string& bytes);

}  // namespace installer
