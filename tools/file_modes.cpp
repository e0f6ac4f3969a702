#include "tools/file_modes.h"

#include "engine/codepage.h"
#include "engine/manifest.h"

#include <algorithm>

namespace installer {
namespace fs = std::filesystem;

std::string FileModesSection(const fs::path& productFolder, const std::vector<std::string>& entries,
                             const std::string& key)
{
    const NarrowString productKey = FromUtf8(key);
    std::string lines;
    for (const std::string& entry : entries) {
        if (IsManifestOwnEntry(NarrowString(entry), productKey))
            continue;
        // The entry is code-page text with '\\' between folders; the file's name is UTF-8.
        std::string relative = ToUtf8(NarrowString(entry));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        std::error_code error;
        const fs::perms permissions =
            fs::status(productFolder / fs::path(std::u8string(relative.begin(), relative.end())), error).permissions();
        if (!error && (permissions & fs::perms::owner_exec) != fs::perms::none)
            lines += entry + "\r\n";
    }
    return lines.empty() ? std::string() : std::string("[") + kFileModesSection + "]\r\n" + lines;
}

}  // namespace installer
