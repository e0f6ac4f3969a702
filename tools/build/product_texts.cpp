/*
 * Converts UTF-8 text to the code page's bytes and writes such bytes as C++ source. Both
 * conversions go through InCodePage, which throws at the first line it refuses, so a caller gets a
 * whole text or none. CppLiteral takes the bytes as they are and escapes them.
 */
#include "tools/build/product_texts.h"

#include "engine/codepage.h"

#include <cstdio>
#include <string_view>

namespace installer {

namespace {

std::string InCodePage(const std::string& line, int number, const std::string& source)
{
    const std::string where = source + ", line " + std::to_string(number);
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            throw ProductTextError(where + ": a control character");
    }
    const NarrowString narrow = FromUtf8(line);
    // The round trip is the test: what the code page cannot hold comes back different from the
    // line.
    if (ToUtf8(narrow) != line)
        throw ProductTextError(where + ": \"" + line +
                               "\" holds a character that the installer's code page (Windows-1251) lacks, or is "
                               "not UTF-8");
    return narrow.Bytes();
}

}  // namespace

std::string IntroTextInCodePage(const std::string& fileText, const std::string& source)
{
    std::string_view rest = fileText;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    std::string text;
    for (int number = 1; !rest.empty(); ++number) {
        // CR LF, a lone LF and a lone CR each end a line.
        const std::size_t end = rest.find_first_of("\r\n");
        text += InCodePage(std::string(rest.substr(0, end)), number, source);
        if (end == std::string_view::npos)
            break;
        std::size_t next = end + 1;
        if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n')
            ++next;
        rest.remove_prefix(next);
        // A break is added only when text follows, so "a\n" gives "a", and "a\n\n" gives "a\r\n".
        if (!rest.empty())
            text += "\r\n";
    }
    return text;
}

// A line break within the name is refused too, as a control character.
std::string LineInCodePage(const std::string& line, const std::string& source) { return InCodePage(line, 1, source); }

std::string CppLiteral(const std::string& bytes)
{
    std::string literal = "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            literal += '\\';
            literal += static_cast<char>(byte);
        } else if (byte == '\r') {
            literal += "\\r";
        } else if (byte == '\n') {
            // Adjacent literals are joined by the compiler; a final line break opens no empty one.
            literal += i + 1 < bytes.size() ? "\\n\"\n    \"" : "\\n";
        } else if (byte == '\t') {
            literal += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Three octal digits: never taken together with a digit that follows.
            char octal[5];
            // Five chars hold the backslash, three digits and the terminator: 0xE0 becomes \340.
            std::snprintf(octal, sizeof(octal), "\\%03o", byte);
            literal += octal;
        } else {
            literal += static_cast<char>(byte);
        }
    }
    return literal + "\"";
}

}  // namespace installer
