#include "engine/manifest.h"

#include <charconv>
#include <limits>

#include "engine/codepage.h"
#include "engine/path.h"
#include "engine/sha256.h"

namespace installer {

namespace {

// "<sha256> <size> <entry>": 64 lower-case hex digits, a decimal size without
// sign or leading zeros, single spaces, and the rest of the line as the entry.
bool ParseFileCheckLine(std::string_view line, std::string_view& entry, std::string_view& sha256, std::int64_t& size)
{
    constexpr std::size_t kHexDigits = 64;
    if (line.size() < kHexDigits + 3 || line[kHexDigits] != ' ' || !IsSha256Hex(line.substr(0, kHexDigits)))
        return false;
    const std::size_t sizeStart = kHexDigits + 1;
    const std::size_t sizeEnd = line.find(' ', sizeStart);
    if (sizeEnd == std::string::npos || sizeEnd == sizeStart || (line[sizeStart] == '0' && sizeEnd != sizeStart + 1))
        return false;
    const char* first = line.data() + sizeStart;
    const char* last = line.data() + sizeEnd;
    const auto [end, error] = std::from_chars(first, last, size);
    if (error != std::errc() || end != last || *first == '-' || *first == '+')
        return false;
    sha256 = line.substr(0, kHexDigits);
    entry = line.substr(sizeEnd + 1);
    return true;
}

NarrowString SectionHeader(const NarrowString& name) { return NarrowString("[") + name + NarrowString("]"); }

// A line that begins with '[' ends a section.
bool EndsSection(std::string_view line) { return !line.empty() && line.front() == '['; }

// The lines of a section of code-page text, as ReadIniSection takes them;
// nothing when the text has no such section.
std::optional<std::string_view> FindSection(std::string_view text, const NarrowString& name)
{
    const NarrowString header = SectionHeader(name);
    LineReader lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        if (!EqualIgnoringCase(line, header.Bytes()))
            continue;
        const std::size_t start = lines.Position();
        std::size_t end = start;
        while (lines.Next(line) && !EndsSection(line))
            end = lines.Position();
        return text.substr(start, end - start);
    }
    return std::nullopt;
}

}  // namespace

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

NarrowString ManifestEntry(const NarrowString& key) { return NarrowString("Resources\\") + key + NarrowString(".ini"); }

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
    return entry.Bytes().starts_with(ManifestEntry(key).Bytes());
}

int ReadIniSection(const StringList& source, StringList& section, const NarrowString& name)
{
    section.Clear();
    const int header = source.IndexOf(SectionHeader(name));
    if (header < 0 || header == source.Count() - 1)
        return 0;
    for (int i = header + 1; i < source.Count(); ++i) {
        const NarrowString& line = source.At(i);
        if (EndsSection(line.Bytes()))
            break;
        section.Add(line);
    }
    return section.Count();
}

NarrowString FileCheckLine(const NarrowString& entry, const FileCheck& check)
{
    return NarrowString(check.sha256 + " " + std::to_string(check.size) + " ") + entry;
}

std::optional<std::vector<std::optional<FileCheck>>> ReadFileChecks(const StringList& lines, const StringList& entries,
                                                                    const NarrowString& key)
{
    std::vector<std::optional<FileCheck>> checks(static_cast<std::size_t>(entries.Count()));
    const NarrowString name(kFileChecksSection);
    if (lines.IndexOf(SectionHeader(name)) < 0)
        return checks;

    StringList section;
    ReadIniSection(lines, section, name);
    FileCheckIndex index;
    for (int i = 0; i < section.Count(); ++i) {
        if (!index.Add(section[i].Bytes()))
            return std::nullopt;
    }
    for (int i = 0; i < entries.Count(); ++i) {
        if (IsManifestOwnEntry(entries[i], key))
            continue;
        checks[static_cast<std::size_t>(i)] = index.Take(entries[i].Bytes());
        if (!checks[static_cast<std::size_t>(i)])
            return std::nullopt;
    }
    if (!index.AllTaken())
        return std::nullopt;
    return checks;
}

bool FileCheckIndex::Add(std::string_view line)
{
    std::string_view entry;
    Line added;
    if (!ParseFileCheckLine(line, entry, added.sha256, added.size) ||
        lines_.size() >= std::numeric_limits<std::uint32_t>::max())
        return false;
    const auto at = static_cast<std::uint32_t>(lines_.size());
    lines_.push_back(added);
    const auto [named, first] = byEntry_.try_emplace(entry, Named{at, at, at, 0, 0});
    if (!first)
        lines_[named->second.last].next = at;
    named->second.last = at;
    ++named->second.left;
    ++named->second.count;
    return true;
}

std::optional<FileCheck> FileCheckIndex::Take(std::string_view entry)
{
    const auto named = byEntry_.find(entry);
    if (named == byEntry_.end() || named->second.left == 0)
        return std::nullopt;
    const Line& line = lines_[named->second.untaken];
    named->second.untaken = line.next;
    --named->second.left;
    ++taken_;
    return FileCheck{line.size, std::string(line.sha256)};
}

void FileCheckIndex::Rewind()
{
    for (auto& [entry, named] : byEntry_) {
        named.untaken = named.first;
        named.left = named.count;
    }
    taken_ = 0;
}

ManifestReader::ManifestReader(std::string_view bytes, const NarrowString& key, bool checksRequired)
    : ownEntry_(ManifestEntry(key).Bytes())
{
    const std::string_view text = CodePageText(bytes, converted_);
    const std::optional<std::string_view> entries = FindSection(text, NarrowString("UpdateFiles"));
    if (!entries)
        return;
    entries_ = *entries;
    if (const std::optional<std::string_view> lines = FindSection(text, NarrowString(kFileChecksSection))) {
        checks_.emplace();
        LineReader reader(*lines);
        for (std::string_view line; reader.Next(line);) {
            if (!checks_->Add(line))
                return;
        }
    }
    // Every entry once, to count them and pair each with its check.
    int count = 0;
    LineReader reader(entries_);
    for (std::string_view entry; reader.Next(entry); ++count) {
        // The manifest's own entries, as IsManifestOwnEntry tells them.
        if (entry.starts_with(ownEntry_))
            continue;
        if (checks_ ? !checks_->Take(entry) : checksRequired)
            return;
    }
    if (count < 2 || (checks_ && !checks_->AllTaken()))
        return;
    if (checks_)
        checks_->Rewind();
    reader_ = LineReader(entries_);
    usable_ = true;
    if (const std::optional<std::string_view> modes = FindSection(text, NarrowString(kFileModesSection))) {
        LineReader modeLines(*modes);
        for (std::string_view line; modeLines.Next(line);)
            executable_.insert(line);
    }
}

bool ManifestReader::Next(NarrowString& entry, std::optional<FileCheck>& check)
{
    std::string_view line;
    if (!usable_ || !reader_.Next(line))
        return false;
    entry = NarrowString(std::string(line));
    check.reset();
    if (checks_ && !line.starts_with(ownEntry_))
        check = checks_->Take(line);
    return true;
}

bool ManifestReader::IsExecutable(const NarrowString& entry) const
{
    return !entry.Bytes().starts_with(ownEntry_) && executable_.count(entry.Bytes()) != 0;
}

}  // namespace installer
