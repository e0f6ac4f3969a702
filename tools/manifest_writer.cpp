#include "manifest_writer.h"

#include <algorithm>
#include <fstream>

#include "codepage.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

std::string Utf8Name(const fs::path& path)
{
    const std::u8string utf8 = path.generic_u8string();
    return std::string(utf8.begin(), utf8.end());
}

// The name as a message shows it, on one line: control characters escaped.
std::string Shown(const std::string& name)
{
    std::string shown;
    for (const char c : name) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

[[noreturn]] void Refuse(const fs::path& relative, const char* reason)
{
    throw PublishError("cannot publish \"" + Shown(Utf8Name(relative)) + "\": " + reason);
}

// The manifest line of one file in the code page; PublishError for a name
// that the installer would read as something else.
std::string EntryFor(const fs::path& relative)
{
    std::string entry;
    for (const fs::path& part : relative) {
        const std::string name = Utf8Name(part);
        if (name.find('\\') != std::string::npos)
            Refuse(relative, "its name holds a backslash, which the installer reads as a folder separator");
        if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            Refuse(relative, "its name holds a line break or NUL, which would split its manifest line");
        const NarrowString narrow = FromUtf8(name);
        if (ToUtf8(narrow) != name)
            Refuse(relative, "its name holds a character that the installer's code page (Windows-1251) lacks");
        if (!entry.empty())
            entry += '\\';
        entry += narrow.Bytes();
    }
    // The installer ends the file list at the first line that begins with '['.
    if (!entry.empty() && entry.front() == '[')
        Refuse(relative, "its manifest line would begin with '[' and end the list of files");
    return entry;
}

// The manifest's own entry, the key converted like every other name.
std::string OwnEntryFor(const std::string& key)
{
    if (key.empty() || key.find('/') != std::string::npos)
        throw PublishError("cannot publish with the key \"" + Shown(key) + "\": it must be a file name");
    return EntryFor(fs::path("Resources") / (key + ".ini"));
}

}  // namespace

std::vector<std::string> CollectEntries(const fs::path& productFolder, const std::string& key)
{
    if (!fs::is_directory(productFolder))
        throw PublishError("not a folder: \"" + productFolder.string() + "\"");
    const std::string ownEntry = OwnEntryFor(key);
    std::vector<std::string> files;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(productFolder)) {
        if (!item.is_regular_file())
            continue;
        std::string entry = EntryFor(fs::relative(item.path(), productFolder));
        if (entry != ownEntry)
            files.push_back(std::move(entry));
    }
    // The installer refuses a manifest that lists nothing but itself.
    if (files.empty())
        throw PublishError("nothing to publish in \"" + productFolder.string() +
                           "\": it holds no file besides the manifest");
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
