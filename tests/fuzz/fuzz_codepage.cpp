// Fuzz target: the code-page and UTF conversions. Every byte round-trips
// through UTF-16 and UTF-8; the decoders take any input; the encoder gives
// '?' exactly for the characters that the code page lacks.
#include "engine/codepage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace installer;

namespace {

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Which UTF-16 characters the code page holds, from its own decoder.
const std::array<bool, 0x10000>& InCodePage()
{
    static const std::array<bool, 0x10000> table = [] {
        std::array<bool, 0x10000> inPage{};
        for (int b = 0; b < 256; ++b)
            inPage[ToUtf16(NarrowString(std::string(1, static_cast<char>(b))))[0]] = true;
        return inPage;
    }();
    return table;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Bytes as code-page text: one character each, and back unchanged.
    const NarrowString narrow{std::string(bytes)};
    const std::u16string wide = ToUtf16(narrow);
    Check(wide.size() == bytes.size());
    Check(FromUtf16(wide) == narrow);
    Check(FromUtf8(ToUtf8(narrow)) == narrow);

    // Bytes as UTF-8: decoded text holds no lone surrogate and round-trips.
    const std::u16string decoded = Utf8ToUtf16(bytes);
    Check(Utf8ToUtf16(Utf16ToUtf8(decoded)) == decoded);

    // Bytes as UTF-16 with lone surrogates allowed.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const std::string encoded = FromUtf16(text).Bytes();
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++out) {
        Check(out < encoded.size());
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;  // one character outside the basic plane: one '?'
            Check(encoded[out] == '?');
            continue;
        }
        const bool held = !IsSurrogate(c) && InCodePage()[c];
        if (held)
            Check(ToUtf16(NarrowString(std::string(1, encoded[out])))[0] == c);
        else
            Check(encoded[out] == '?');
    }
    Check(out == encoded.size());

    // UTF-8 written from any UTF-16 reads back with lone surrogates replaced.
    std::u16string repaired = text;
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const char16_t c = repaired[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 &&
            repaired[i + 1] <= 0xDFFF)
            ++i;
        else if (IsSurrogate(c))
            repaired[i] = u'\uFFFD';
    }
    Check(Utf8ToUtf16(Utf16ToUtf8(text)) == repaired);
    return 0;
}
