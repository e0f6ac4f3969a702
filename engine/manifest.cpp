#include "engine/manifest.h"

#include <charconv>
#include <deque>
#include <map>
#include <set>

#include "engine/codepage.h"
#include "engine/path.h"
#include "engine/sha256.h"

namespace installer {

NarrowString ServerFolderUrl(const NarrowString& siteAddress, const NarrowString& key, bool https)
{
    const NarrowString scheme(https ? "https://" : "http://");
    return ReplaceAll(siteAddress, NarrowString("www."), scheme) + NarrowString("/Updates/") + PercentEncodePath(key);
}

NarrowString PercentEncodePath(const NarrowString& path)
{
    return NarrowString(PercentEncodedUtf8(path, [](unsigned char byte) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
               byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    }));
}

NarrowString ManifestEntry(const NarrowString& key)
{
    return NarrowString("Resources\\") + key + NarrowString(".ini");
}

NarrowString EntryUrl(const NarrowString& serverFolderUrl, const NarrowString& entry)
{
    return serverFolderUrl + NarrowString("/") +
           PercentEncodePath(ReplaceAll(entry, NarrowString("\\"), NarrowString("/")));
}

NarrowString EntryLocalPath(const NarrowString& destination, const NarrowString& entry)
{
    return destination + PathSeparator() + ReplaceAll(entry, NarrowString("\\"), PathSeparator());
}

NarrowString ManifestUrl(const NarrowString& serverFolderUrl, const NarrowString& key)
{
    return EntryUrl(serverFolderUrl, ManifestEntry(key));
}

NarrowString ManifestLocalPath(const NarrowString& destination, const NarrowString& key)
{
    return EntryLocalPath(destination, ManifestEntry(key));
}

NarrowString ManifestSignatureUrl(const NarrowString& serverFolderUrl, const NarrowString& key)
{
    return EntryUrl(serverFolderUrl, ManifestEntry(key) + NarrowString(".sig"));
}

bool IsManifestOwnEntry(const NarrowString& entry, const NarrowString& key)
{
    const NarrowString own = ManifestEntry(key);
    return entry.Substring(1, own.Length()) == own;
}

int ReadIniSection(const StringList& source, StringList& section, const NarrowString& name)
{
    section.Clear();
    const int header = source.IndexOf(NarrowString("[") + name + NarrowString("]"));
    if (header < 0 || header == source.Count() - 1)
        return 0;
    for (int i = header + 1; i < source.Count(); ++i) {
        const NarrowString& line = source.At(i);
        if (!line.IsEmpty() && line.At(1) == '[')
            break;
        section.Add(line);
    }
    return section.Count();
}

namespace {

// "<sha256> <size> <entry>": 64 lower-case hex digits, a decimal size without
// sign or leading zeros, single spaces, and the rest of the line as the entry.
bool ParseFileCheckLine(const std::string& line, std::string& entry, FileCheck& check)
{
    constexpr std::size_t kHexDigits = 64;
    if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ' || !IsSha256Hex(std::string_view(line).substr(0, kHexDigits)))
        return false;
    const std::size_t sizeStart = kHexDigits + 1;
    const std::size_t sizeEnd = line.find(' ', sizeStart);
    if (sizeEnd == std::string::npos || sizeEnd == sizeStart || (line[sizeStart] == '0' && sizeEnd != sizeStart + 1))
        return false;
    const char* first = line.data() + sizeStart;
    const char* last = line.data() + sizeEnd;
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(first, last, size);
    if (error != std::errc() || end != last || *first == '-' || *first == '+')
        return false;
    check = {size, line.substr(0, kHexDigits)};
    entry = line.substr(sizeEnd + 1);
    return true;
}

}  // namespace

NarrowString FileCheckLine(const NarrowString& entry, const FileCheck& check)
{
    return NarrowString(check.sha256 + " " + std::to_string(check.size) + " ") + entry;
}

std::optional<std::vector<std::optional<FileCheck>>> ReadFileChecks(const StringList& lines, const StringList& entries,
                                                                    const NarrowString& key)
{
    std::vector<std::optional<FileCheck>> checks(static_cast<std::size_t>(entries.Count()));
    const NarrowString name(kFileChecksSection);
    if (lines.IndexOf(NarrowString("[") + name + NarrowString("]")) < 0)
        return checks;

    StringList section;
    ReadIniSection(lines, section, name);
    std::map<std::string, std::deque<FileCheck>> byEntry;
    for (int i = 0; i < section.Count(); ++i) {
        std::string entry;
        FileCheck check;
        if (!ParseFileCheckLine(section[i].Bytes(), entry, check))
            return std::nullopt;
        byEntry[entry].push_back(std::move(check));
    }
    for (int i = 0; i < entries.Count(); ++i) {
        if (IsManifestOwnEntry(entries[i], key))
            continue;
        std::deque<FileCheck>& listed = byEntry[entries[i].Bytes()];
        if (listed.empty())
            return std::nullopt;
        checks[static_cast<std::size_t>(i)] = std::move(listed.front());
        listed.pop_front();
    }
    for (const auto& [entry, left] : byEntry) {
        if (!left.empty())
            return std::nullopt;
    }
    return checks;
}

std::vector<bool> ReadExecutableEntries(const StringList& lines, const StringList& entries, const NarrowString& key)
{
    std::vector<bool> executable(static_cast<std::size_t>(entries.Count()), false);
    StringList section;
    if (ReadIniSection(lines, section, NarrowString(kFileModesSection)) == 0)
        return executable;
    std::set<std::string> listed;
    for (int i = 0; i < section.Count(); ++i)
        listed.insert(section[i].Bytes());
    for (int i = 0; i < entries.Count(); ++i)
        executable[static_cast<std::size_t>(i)] =
            !IsManifestOwnEntry(entries[i], key) && listed.count(entries[i].Bytes()) != 0;
    return executable;
}

}  // namespace installer
