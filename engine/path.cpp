#include "engine/path.h"

#include "engine/sha256.h"

#include <random>

namespace installer {

namespace {

// The longest name kept whole in a part file's name: a narrow character takes
// at most 3 bytes of UTF-8, and the longest decorated name stays within 255
// bytes.
constexpr int kLongestWholeName = 80;
// A shortened name keeps this many characters before its digest.
constexpr int kShortenedName = 60;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kLabelSuffix = ".resume";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsAbsolutePath(const NarrowString& path, PathStyle style)
{
    const std::string& p = path.Bytes();
    if (style == PathStyle::kPosix)
        return !p.empty() && p[0] == '/';
    if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':')
        return p.size() == 2 || p[2] == '\\';
    return p.size() > 2 && p[0] == '\\' && p[1] == '\\';
}

namespace {

// The length of ExtractFileFolder(path): the folder is always a beginning of
// the path. Looks back no further than the path's last separator.
std::size_t FileFolderLength(std::string_view path, PathStyle style)
{
    const char separator = SeparatorOf(style);
    const auto endsFolder = [&](char c) { return c == separator || IsDriveColon(c, style); };
    std::size_t last = path.size();
    while (last > 0 && !endsFolder(path[last - 1]))
        --last;
    if (last > 1 && path[last - 1] == separator && !endsFolder(path[last - 2]))
        --last;
    // A drive root such as "C:\" stands as "C:".
    if (style == PathStyle::kWindows && last == 3 && path[0] != separator && path[1] != separator &&
        path[2] == separator)
        last = 2;
    return last;
}

}  // namespace

NarrowString ExtractFileFolder(const NarrowString& path, PathStyle style)
{
    return path.Substring(1, static_cast<int>(FileFolderLength(path.Bytes(), style)));
}

std::vector<std::size_t> FolderLengths(std::string_view path, PathStyle style)
{
    std::vector<std::size_t> lengths;
    for (std::size_t length = FileFolderLength(path, style); length > 0;) {
        lengths.push_back(length);
        const std::size_t parent = FileFolderLength(path.substr(0, length), style);
        if (parent == length)
            break;
        length = parent;
    }
    return lengths;
}

NarrowString EntryTarget(const NarrowString& entry)
{
    const std::string& path = entry.Bytes();
    std::string target;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsEntrySeparator(path[i]))
            continue;
        const std::string_view part(path.data() + start, i - start);
        if (!part.empty() && part != ".") {
            if (!target.empty())
                target += '\\';
            target += part;
        }
        start = i + 1;
    }
    return NarrowString(std::move(target));
}

bool EntryLeavesDestination(const NarrowString& entry, PathStyle style)
{
    const std::string& path = entry.Bytes();
    if (!path.empty() && IsEntrySeparator(path.front()))
        return true;
    // A drive ("C:...") names a place of its own, whatever follows it.
    if (path.size() >= 2 && IsDriveColon(path[1], style))
        return true;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsEntrySeparator(path[i]))
            continue;
        if (path.compare(start, i - start, "..") == 0)
            return true;
        start = i + 1;
    }
    return false;
}

namespace {

// The hidden name derived from target's own, in its folder, without the
// ending. A name too long to extend is shortened and told apart by a digest;
// with a salt the name is always shortened and the digest covers the salt too.
NarrowString PartBase(const NarrowString& target, const std::string& salt, PathStyle style)
{
    int slash = 0;
    for (int i = target.Length(); i >= 1 && slash == 0; --i) {
        if (EndsFolderName(target.At(i), style))
            slash = i;
    }
    const NarrowString folder = target.Substring(1, slash);
    NarrowString name = target.Substring(slash + 1, target.Length() - slash);
    if (name.Length() > kLongestWholeName || !salt.empty()) {
        Sha256 digest;
        digest.Update(name.Bytes());
        digest.Update(salt);
        name = name.Substring(1, kShortenedName) + NarrowString("~") + NarrowString(digest.HexDigest().substr(0, 16));
    }
    return folder + NarrowString(".") + name;
}

}  // namespace

PartNames PartNamesFor(const NarrowString& target, PathStyle style)
{
    const NarrowString base = PartBase(target, std::string(), style);
    return {base + NarrowString(std::string(kPartSuffix)), base + NarrowString(std::string(kLabelSuffix))};
}

PartNames PartNamesAside(const NarrowString& target, PathStyle style)
{
    std::random_device random;
    std::string salt;
    for (int i = 0; i < 4; ++i)
        salt += std::to_string(random());
    return {PartBase(target, salt, style) + NarrowString(std::string(kPartSuffix)), NarrowString()};
}

bool IsPartFileName(std::string_view name)
{
    return name.starts_with('.') && (name.ends_with(kPartSuffix) || name.ends_with(kLabelSuffix));
}

}  // namespace installer
