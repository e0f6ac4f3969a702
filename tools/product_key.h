#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <regex>
#include <string>
#include <string_view>

// What a product key may be. The key names the executable, the folders, the
// manifest and the server folder on every system, so it is a plain file name
// and a plain part of a web address. The build checks PRODUCT_KEY against
// the data below (cmake/InstallerBuildConfig.cmake reads these lines as
// they are written) and publish-manifest checks its --key by it.
namespace installer {

// clang-format off
// The first character of a key, then the rest: ranges of a character class.
inline constexpr std::string_view kProductKeyFirst = "A-Za-z0-9";
inline constexpr std::string_view kProductKeyRest = "A-Za-z0-9_-";
inline constexpr std::size_t kProductKeyMaxLength = 32;
// Names Windows keeps for its devices, in any case.
inline constexpr std::array<std::string_view, 22> kProductKeyDeviceNames = {
    "CON", "PRN", "AUX", "NUL",
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};
// clang-format on

// The rule as people read it, for messages.
inline constexpr char kProductKeyRule[] =
    "1 to 32 letters A-Z and a-z, digits, '_' and '-', starting with a letter or digit, and not a "
    "device name of Windows (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case)";

inline bool IsProductKey(const std::string& key)
{
    static const std::regex pattern("[" + std::string(kProductKeyFirst) + "][" + std::string(kProductKeyRest) + "]{0," +
                                    std::to_string(kProductKeyMaxLength - 1) + "}");
    if (!std::regex_match(key, pattern))
        return false;
    std::string upper = key;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::find(kProductKeyDeviceNames.begin(), kProductKeyDeviceNames.end(), upper) ==
           kProductKeyDeviceNames.end();
}

}  // namespace installer
