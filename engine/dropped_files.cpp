#include "engine/dropped_files.h"

#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"
#include "engine/windows_names.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace installer {

namespace {

// The file an entry names, spelt one way for comparing (EntryTarget), case-
// folded on Windows, where names that differ only in case are one file.
std::string ResolvedKey(const NarrowString& entry)
{
#if defined(_WIN32)
    return WindowsNameKey(EntryTarget(entry)).Bytes();
#else
    return EntryTarget(entry).Bytes();
#endif
}

// True when the file at path has the size and SHA-256 of check.
bool HasContent(const FileSystem& files, const NarrowString& path, std::int64_t size, const FileCheck& check)
{
    if (size != check.size)
        return false;
    Sha256 hash;
    return files.ReadInPieces(path, [&](std::string_view piece) {
        hash.Update(piece);
        return true;
    }) && hash.HexDigest() == check.sha256;
}

// Removes the file an entry of the previous manifest names, when it is still
// as that manifest listed it: a regular file in folders of the destination
// that are no links, with the listed size and SHA-256. Folders it leaves
// empty go with it; the destination stays.
void RemoveUnlisted(InstallHost& host, FileSystem& files, const NarrowString& destination, const NarrowString& target,
                    const FileCheck& check)
{
    // The folders on the way, shallowest first, each examined itself: a link
    // is never followed.
    std::vector<NarrowString> folders;
    NarrowString path = destination;
    const std::string& parts = target.Bytes();
    for (std::size_t begin = 0;;) {
        const std::size_t end = parts.find('\\', begin);
        path = path + PathSeparator() + NarrowString(parts.substr(begin, end - begin));
        if (end == std::string::npos)
            break;
        if (files.Examine(path).kind != FileFacts::Kind::kFolder)
            return;
        folders.push_back(path);
        begin = end + 1;
    }
    const FileFacts facts = files.Examine(path);
    if (facts.kind != FileFacts::Kind::kFile || !HasContent(files, path, facts.size, check))
        return;
    if (!files.RemoveFile(path)) {
        host.AddLog(Ansi("Не удалось удалить файл - ") + path);
        return;
    }
    host.AddLog(Ansi("Удалён файл - ") + path);
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (!files.RemoveEmptyFolder(*folder))
            break;
    }
}

}  // namespace

void RemoveDroppedFiles(InstallHost& host, FileSystem& files, const InstalledPlaces& places, const KeyRing& keys,
                        const std::string& newText)
{
    const std::optional<SignedText> previous = ReadPrevious(files, places.manifestPath, keys);
    // Every entry of the new manifest counts as listed, whatever its check.
    ManifestReader current(newText, places.key, false);
    if (previous && current.Usable()) {
        std::unordered_set<std::string> listed;
        NarrowString entry;
        std::optional<FileCheck> check;
        while (current.Next(entry, check))
            listed.insert(ResolvedKey(entry));
        // The manifest and the files kept beside it are never the product's.
        const std::string own = ResolvedKey(ManifestEntry(places.key));
        ManifestReader old(previous->text, places.key, true);
        while (old.Usable() && old.Next(entry, check)) {
            if (!check || IsManifestOwnEntry(entry, places.key) || EntryLeavesDestination(entry))
                continue;
#if defined(_WIN32)
            if (!IsWindowsName(entry))
                continue;
#endif
            const std::string key = ResolvedKey(entry);
            if (key.empty() || key.compare(0, own.size(), own) == 0 || listed.count(key) != 0)
                continue;
            RemoveUnlisted(host, files, places.destination, EntryTarget(entry), *check);
        }
    }
    files.RemoveFile(PreviousManifestPath(places.manifestPath));
    files.RemoveFile(PreviousSignaturePath(places.manifestPath));
}

}  // namespace installer
