#include "engine/path.h"

#include <random>

#include "engine/sha256.h"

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

NarrowString ExtractFileFolder(const NarrowString& path, PathStyle style)
{
    const char separator = SeparatorOf(style);
    const auto endsFolder = [&](char c) { return c == separator || IsDriveColon(c, style); };
    int last = 0;
    for (int i = path.Length(); i >= 1 && last == 0; --i) {
        if (endsFolder(path.At(i)))
            last = i;
    }
    if (last > 1 && path.At(last) == separator && !endsFolder(path.At(last - 1)))
        --last;
    NarrowString folder = path.Substring(1, last);
    // A drive root such as "C:\" stands as "C:".
    if (style == PathStyle::kWindows && folder.Length() == 3 &&
        Find(folder, NarrowString(std::string(1, separator))) == 3)
        folder = folder.Substring(1, 2);
    return folder;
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
