#pragma once

#include "tools/content_store.h"
#include "tools/manifest_writer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace installer {

// The store's smaller ways to a content, made with zstd: a compressed copy of
// every content, a dictionary for a product of many small files, and patches
// from the contents of earlier publications.

// A product gets a dictionary when it has at least this many distinct
// contents and most of them are smaller than kSmallFileBytes: then a frame's
// own header and the first matches of each file weigh most, and what the
// files share is what a dictionary holds.
inline constexpr std::size_t kDictionaryMinFiles = 64;
inline constexpr std::int64_t kSmallFileBytes = std::int64_t{128} * 1024;
// The largest dictionary, the size zstd's own tool trains by default.
inline constexpr std::size_t kDictionaryBytes = std::size_t{110} * 1024;

// The window log the installer allows for a content of bytes (the content's
// size; for a patch, the base's size added): the smallest log from 10 with
// 2^log >= bytes; none above 31, zstd's largest.
std::optional<int> WindowLogFor(std::int64_t bytes);

// An earlier publication as served (--previous): its folder, number and the
// check of every file it lists, by entry.
struct EarlierPublication {
    std::filesystem::path folder;
    std::uint64_t number = 0;
    std::unordered_map<std::string, FileCheck> files;
};

// Reads <folder>/Resources/<key>.ini and checks every file it lists in
// folder against it. Throws PublishError for a manifest that is missing or
// that an installer would not install from, and for a file that is missing
// or whose size or SHA-256 differs, naming it: a patch from a content that no
// user has would never be used.
EarlierPublication ReadEarlierPublication(const std::filesystem::path& folder, const std::string& key);

// A patch to make: from base (the earlier content, in baseFile) to content,
// for the earlier publication of index earlier.
struct PatchWanted {
    FileCheck content;
    FileCheck base;
    std::filesystem::path baseFile;
    std::size_t earlier = 0;
};

struct MadeWays {
    WrittenWays ways;
    // The earlier publication of each patch line, by index.
    std::vector<std::size_t> patchEarlier;
};

// Makes, in the store, a compressed copy of every content (whose plain
// object must be there) when smaller than the content; a dictionary trained
// on the product's small contents, used for the files whose copy it makes
// smaller, when it saves more than its own size in all; and the patches
// wanted, each kept when smaller than the content's copy (or than the
// content, when it has none). zstd level 19 with long-distance matching, a
// worker per core and the source size pledged; a patch with the base as its
// prefix and a window that covers both. Contents are compressed side by side
// on every core. What reusable lists (an earlier publication of the folder)
// and the store still holds is taken as it is instead of made again. Lines
// in the order of contents and of patches.
MadeWays MakeSmallerWays(const std::filesystem::path& store, const std::vector<FileCheck>& contents,
                         const std::vector<PatchWanted>& patches, const WrittenWays& reusable);

}  // namespace installer
