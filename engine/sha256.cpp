#include "engine/sha256.h"

#include <algorithm>

namespace installer {

bool IsSha256Hex(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace installer
