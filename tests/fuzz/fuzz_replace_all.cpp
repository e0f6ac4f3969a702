// Fuzz target: ReplaceAll and Find against plain reference implementations.
// The input holds the lengths of the pattern and the replacement (one byte
// each), then the pattern, the replacement and the source.
#include "engine/narrow_string.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace installer;

namespace {

// Left to right: at each position either an occurrence, replaced and skipped
// whole, or one byte copied.
std::string ReferenceReplaceAll(const std::string& source, const std::string& pattern, const std::string& replacement)
{
    if (pattern.empty())
        return source;
    std::string result;
    std::size_t i = 0;
    while (i < source.size()) {
        if (source.compare(i, pattern.size(), pattern) == 0) {
            result += replacement;
            i += pattern.size();
        } else {
            result += source[i++];
        }
    }
    return result;
}

int ReferenceFind(const std::string& text, const std::string& pattern)
{
    if (pattern.empty() || text.empty())
        return 0;
    for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        if (text.compare(i, pattern.size(), pattern) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Short patterns are the interesting ones: the low bits choose the length.
    std::size_t at = 2;
    const std::size_t patternLength = std::min<std::size_t>(data[0] % 16, size - at);
    const std::string pattern = bytes.substr(at, patternLength);
    at += patternLength;
    const std::size_t replacementLength = std::min<std::size_t>(data[1] % 16, size - at);
    const std::string replacement = bytes.substr(at, replacementLength);
    at += replacementLength;
    const std::string source = bytes.substr(at);

    const NarrowString result = ReplaceAll(NarrowString(source), NarrowString(pattern), NarrowString(replacement));
    if (result.Bytes() != ReferenceReplaceAll(source, pattern, replacement))
        std::abort();
    if (Find(NarrowString(source), NarrowString(pattern)) != ReferenceFind(source, pattern))
        std::abort();
    return 0;
}
