#include "engine/manifest.h"

#include "engine/codepage.h"
#include "engine/path.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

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

NarrowString ManifestEntry(const NarrowString& key)
{
    return NarrowString(kResourcesFolder) + NarrowString("\\") + NarrowString(ManifestFileName(key.Bytes()));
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
    return EntryUrl(serverFolderUrl, ManifestEntry(key) + NarrowString(kSignatureSuffix));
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
    std::optional<StoreSections> store = ReadStoreSections(text);
    if (!store)
        return;
    storeFolder_ = NarrowString(std::move(store->folder));
    ways_ = std::move(store->ways);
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

namespace {

// Exactly count decimal digits at text[at...], as a number.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The date-time of calendar fields, none when one is out of its range.
std::optional<TDateTime> ValidTime(int year, int month, int day, int hour, int minute, int second)
{
    try {
        return EncodeDateTime(year, month, day, hour, minute, second, 0);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// "yyyy-mm-dd hh:mm:ss", nothing else.
std::optional<TDateTime> ParseExpiry(std::string_view text)
{
    constexpr std::string_view kShape = "0000-00-00 00:00:00";
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] != '0' && text[i] != kShape[i])
            return std::nullopt;
    }
    const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    return ValidTime(*year, *month, *day, *hour, *minute, *second);
}

// Fingerprints separated by commas, at least one.
std::optional<std::vector<std::string>> ParseFingerprints(std::string_view text)
{
    std::vector<std::string> fingerprints;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view fingerprint = text.substr(0, comma);
        if (!IsSha256Hex(fingerprint))
            return std::nullopt;
        fingerprints.emplace_back(fingerprint);
        if (comma == std::string_view::npos)
            return fingerprints;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<std::uint64_t> ParsePublicationNumber(std::string_view text)
{
    std::uint64_t number = 0;
    if (text.size() != 14 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), number);
    if (!PublicationTime(number))
        return std::nullopt;
    return number;
}

namespace {

// The value in width decimal digits, zeros in front.
std::string Padded(int value, std::size_t width)
{
    std::string text = std::to_string(value);
    return std::string(width - std::min(width, text.size()), '0') + text;
}

}  // namespace

std::optional<TDateTime> PublicationTime(std::uint64_t number)
{
    const auto field = [&](int divisor, int modulus) {
        return static_cast<int>(number / static_cast<std::uint64_t>(divisor) % static_cast<std::uint64_t>(modulus));
    };
    if (number > 99991231235959U)
        return std::nullopt;
    return ValidTime(static_cast<int>(number / 10000000000U), field(100000000, 100), field(1000000, 100),
                     field(10000, 100), field(100, 100), field(1, 100));
}

std::uint64_t PublicationNumber(TDateTime utc)
{
    const DateTimeParts t = DecodeDateTime(utc);
    std::uint64_t number = 0;
    for (const int field : {t.year, t.month, t.day, t.hour, t.minute, t.second})
        number = number * 100 + static_cast<std::uint64_t>(field);
    return number;
}

std::string ExpiryText(TDateTime utc)
{
    const DateTimeParts t = DecodeDateTime(utc);
    return Padded(t.year, 4) + "-" + Padded(t.month, 2) + "-" + Padded(t.day, 2) + " " + Padded(t.hour, 2) + ":" +
           Padded(t.minute, 2) + ":" + Padded(t.second, 2);
}

std::optional<Publication> ReadPublication(std::string_view bytes)
{
    std::string converted;
    LineReader lines(CodePageText(bytes, converted));
    const NarrowString header = SectionHeader(NarrowString(kPublicationSection));
    Publication publication;
    bool inSection = false;
    bool numbered = false;
    constexpr std::string_view kNumber = kPublicationNumberKey;
    constexpr std::string_view kExpires = kPublicationExpiresKey;
    constexpr std::string_view kRetireKeys = kPublicationRetireKeysKey;
    bool retires = false;
    const auto startsWith = [](std::string_view line, std::string_view key) {
        return line.size() >= key.size() && EqualIgnoringCase(line.substr(0, key.size()), key);
    };
    for (std::string_view line; lines.Next(line);) {
        if (EndsSection(line)) {
            inSection = EqualIgnoringCase(line, header.Bytes());
        } else if (inSection && startsWith(line, kNumber)) {
            const std::optional<std::uint64_t> number = ParsePublicationNumber(line.substr(kNumber.size()));
            if (!number || numbered)
                return std::nullopt;
            publication.number = *number;
            numbered = true;
        } else if (inSection && startsWith(line, kExpires)) {
            const std::optional<TDateTime> expires = ParseExpiry(line.substr(kExpires.size()));
            if (!expires || publication.expires)
                return std::nullopt;
            publication.expires = expires;
        } else if (inSection && startsWith(line, kRetireKeys)) {
            std::optional<std::vector<std::string>> fingerprints = ParseFingerprints(line.substr(kRetireKeys.size()));
            if (!fingerprints || retires)
                return std::nullopt;
            publication.retiredKeys = std::move(*fingerprints);
            retires = true;
        }
    }
    return publication;
}

bool ManifestReader::IsExecutable(const NarrowString& entry) const
{
    return !entry.Bytes().starts_with(ownEntry_) && executable_.count(entry.Bytes()) != 0;
}

}  // namespace installer
