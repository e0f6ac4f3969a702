#include "manifest_writer.h"

#include <algorithm>
#include <fstream>

#include "codepage.h"
#include "manifest.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

// The entry of one file in the code page, or PublishError when a character
// of its name has no place there.
std::string EntryFor(const fs::path& relative)
{
    std::string entry;
    for (const fs::path& part : relative) {
        const std::u8string utf8 = part.u8string();
        const std::string name(utf8.begin(), utf8.end());
        const NarrowString narrow = FromUtf8(name);
        // A backslash inside a name would read as a folder separator.
        if (ToUtf8(narrow) != name || name.find('\\') != std::string::npos)
            throw PublishError("cannot publish \"" + relative.generic_string() +
                               "\": its name holds a backslash or a character the installer's code page lacks");
        if (!entry.empty())
            entry += '\\';
        entry += narrow.Bytes();
    }
    return entry;
}

}  // namespace

std::vector<std::string> CollectEntries(const fs::path& productFolder, const std::string& key)
{
    if (!fs::is_directory(productFolder))
        throw PublishError("not a folder: \"" + productFolder.string() + "\"");
    const std::string ownEntry = ManifestEntry(NarrowString(key)).Bytes();
    std::vector<std::string> files;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(productFolder)) {
        if (!item.is_regular_file())
            continue;
        std::string entry = EntryFor(fs::relative(item.path(), productFolder));
        if (entry != ownEntry)
            files.push_back(std::move(entry));
    }
    std::sort(files.begin(), files.end());
    files.insert(files.begin(), ownEntry);
    return files;
}

std::string ManifestText(const std::vector<std::string>& entries)
{
    std::string text = "[UpdateFiles]\r\n";
    for (const std::string& entry : entries)
        text += entry + "\r\n";
    return text;
}

fs::path PublishManifest(const fs::path& productFolder, const std::string& key)
{
    const std::string text = ManifestText(CollectEntries(productFolder, key));
    const fs::path target = productFolder / "Resources" / (key + ".ini");
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw PublishError("cannot write \"" + target.string() + "\"");
    return target;
}

}  // namespace installer
