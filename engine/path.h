#pragma once

#include "engine/narrow_string.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace installer {

// The rules of local paths and manifest entries, in one place. Local paths
// are narrow strings in the installer's code page. Each rule takes the
// platform whose paths it reads, this one unless told: the one difference
// between the platforms is kNativePaths.

enum class PathStyle { kPosix, kWindows };

#if defined(_WIN32)
inline constexpr PathStyle kNativePaths = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePaths = PathStyle::kPosix;
#endif

// The separator the installer writes between folders. The server's
// manifests are written with '\', which becomes this one on disk.
constexpr char SeparatorOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }
inline constexpr char kPathSeparator = SeparatorOf(kNativePaths);
inline NarrowString PathSeparator() { return NarrowString(std::string(1, kPathSeparator)); }

// True for a character that separates folders for the system: '/', and on
// Windows '\' as well, since it takes either. Char: char or char16_t.
template <typename Char>
constexpr bool IsPathSeparator(Char c, PathStyle style = kNativePaths)
{
    return c == Char('/') || (style == PathStyle::kWindows && c == Char('\\'));
}

// True for the colon after a drive letter ("D:KVT.exe"): Windows only.
template <typename Char>
constexpr bool IsDriveColon(Char c, PathStyle style = kNativePaths)
{
    return style == PathStyle::kWindows && c == Char(':');
}

// True for what ends the folder part of a name for the system: a separator
// or the colon of a drive.
template <typename Char>
constexpr bool EndsFolderName(Char c, PathStyle style = kNativePaths)
{
    return IsPathSeparator(c, style) || IsDriveColon(c, style);
}

// True for a path that does not depend on the current folder: one that
// begins with '/'; on Windows "X:" or "X:\..." (a drive) or "\\server\..."
// (a network share), while "\folder" and "X:folder" depend on the current
// drive and folder.
bool IsAbsolutePath(const NarrowString& path, PathStyle style = kNativePaths);

// The folder part of a path the installer made: everything before its last
// separator (the installer's own, so a '/' an entry brought on Windows stays
// part of the name) or a drive's colon. A trailing separator is dropped
// unless another one stands before it, so a file directly in the root keeps
// the root as its folder; a drive root stands as "C:"; a bare name has none.
NarrowString ExtractFileFolder(const NarrowString& path, PathStyle style = kNativePaths);

// The folders ExtractFileFolder gives again and again from a path: its
// folder, that folder's folder and so on, up to a root or a bare name, deepest
// first. Each is a beginning of the path, told by its length; found in time
// linear in the path's length, however many folders deep it goes.
std::vector<std::size_t> FolderLengths(std::string_view path, PathStyle style = kNativePaths);

// Manifest entries are relative paths with '\' (or '/') between components,
// whatever the platform.
constexpr bool IsEntrySeparator(char c) { return c == '\\' || c == '/'; }

// The file an entry names, spelt one way: its parts between separators ('\'
// or '/', which both platforms take for one), empty and "." parts left out,
// joined by '\'. "sub\a.txt", "sub//a.txt" and "sub\.\a.txt" name one file.
NarrowString EntryTarget(const NarrowString& entry);

// True when a manifest entry would name a place outside the destination: an
// absolute path, a ".." component, or on Windows a drive ("C:...").
bool EntryLeavesDestination(const NarrowString& entry, PathStyle style = kNativePaths);

// Where the new content of target is received, and where the label of a
// part kept for a resume lies: ".<name>.part" and ".<name>.resume" in
// target's folder, so that the next download of the same target finds what
// an earlier one left. A name too long to extend is shortened and told apart
// by a digest of the whole name.
struct PartNames {
    NarrowString part;
    NarrowString label;
};
PartNames PartNamesFor(const NarrowString& target, PathStyle style = kNativePaths);

// A part beside target under another name, unlike the usual one and not to be
// guessed (its digest covers a random salt): for when the usual name is taken
// by something that cannot be removed, so that nothing planted beside a
// target blocks its download. No label: such a part is never kept.
PartNames PartNamesAside(const NarrowString& target, PathStyle style = kNativePaths);

// True for a file name of the shape PartNamesFor gives: a leading '.' and
// ".part" or ".resume" at the end, compared as written.
bool IsPartFileName(std::string_view name);

}  // namespace installer
