// Fuzz target: any bytes read as a manifest. Every entry that the entry rules
// let through gives a local path that stays under the destination; every
// entry's URL holds nothing but plain and percent-encoded bytes; the file
// checks, when the manifest gives them, are one per entry; the installation's
// own reader takes the same entries with the same checks; a publication read
// has a number that is a time (or 0) and reads back from that time.
#include "engine/install_workflow.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/string_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace installer;

namespace {

const NarrowString kKey("KVT");
const NarrowString kDestination = PathSeparator() + NarrowString("dest") + PathSeparator() + kKey;

// The folders of a path after "." and ".." are resolved by name alone; false
// when ".." climbs above the root.
bool Resolve(const std::string& path, std::vector<std::string>& folders)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(kPathSeparator, start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (folders.empty())
                return false;
            folders.pop_back();
        } else if (!part.empty() && part != ".") {
            folders.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

bool PlainUrlTail(const std::string& url, std::size_t from)
{
    for (std::size_t i = from; i < url.size(); ++i) {
        const char c = url[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/' || c == '%';
        if (!plain)
            return false;
    }
    return true;
}

bool StaysUnder(const std::string& path, const std::string& folder)
{
    std::vector<std::string> inside;
    std::vector<std::string> root;
    if (!Resolve(path, inside) || !Resolve(folder, root) || inside.size() < root.size())
        return false;
    for (std::size_t i = 0; i < root.size(); ++i) {
        if (inside[i] != root[i])
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    StringList lines;
    lines.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    StringList section;
    const int count = ReadIniSection(lines, section, NarrowString("UpdateFiles"));
    if (count != section.Count())
        std::abort();
    const NarrowString serverFolder = ServerFolderUrl(NarrowString("www.example.org"), kKey);
    const auto checks = ReadFileChecks(lines, section, kKey);
    if (checks && checks->size() != static_cast<std::size_t>(section.Count()))
        std::abort();
    ManifestReader reader(std::string_view(reinterpret_cast<const char*>(data), size), kKey, false);
    if (reader.Usable() != (count >= 2 && checks.has_value()))
        std::abort();
    NarrowString entry;
    std::optional<FileCheck> check;
    for (int i = 0; reader.Next(entry, check); ++i) {
        if (i >= count || entry != section[i] || check != (*checks)[static_cast<std::size_t>(i)])
            std::abort();
    }
    if (const std::optional<Publication> publication =
            ReadPublication(std::string_view(reinterpret_cast<const char*>(data), size));
        publication && publication->number != 0) {
        const std::optional<TDateTime> time = PublicationTime(publication->number);
        if (!time || PublicationNumber(*time) != publication->number)
            std::abort();
    }
    for (int i = 0; i < section.Count(); ++i) {
        const NarrowString& entry = section[i];
        if (!entry.IsEmpty() && entry.At(1) == '[')
            std::abort();  // such a line ends the section
        // The manifest's own entries are never given a check of their own.
        if (checks && IsManifestOwnEntry(entry, kKey) && (*checks)[static_cast<std::size_t>(i)])
            std::abort();
        if (!PlainUrlTail(EntryUrl(serverFolder, entry).Bytes(), serverFolder.Bytes().size()))
            std::abort();
        if (EntryLeavesDestination(entry))
            continue;
        const std::string local = EntryLocalPath(kDestination, entry).Bytes();
        if (!StaysUnder(local, kDestination.Bytes())) {
            std::fprintf(stderr, "entry judged safe leaves the destination: %s\n", local.c_str());
            std::abort();
        }
    }
    return 0;
}
