#pragma once

#include "engine/manifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The product's content store (engine/server_layout.h) as the publishing tool
// writes it: <productFolder>/.store, every object named by the SHA-256 of its
// own bytes, the manifests of the kept publications in its publications
// folder.

// <productFolder>/.store.
std::filesystem::path StoreFolder(const std::filesystem::path& productFolder);

// The manifest's UpdateStore section, naming the store: lines ended by CR LF.
std::string StoreSection();

// An object's file in the store: StoreObjectPath under store.
std::filesystem::path StoreObjectFile(const std::filesystem::path& store, std::string_view sha256,
                                      std::string_view suffix = {});

// A new file in the store's scratch folder (<store>/.tmp), for an object
// being written before its name is known; the folder is removed by
// RemoveStoreScratch. The file is not created.
std::filesystem::path StoreScratchFile(const std::filesystem::path& store);
void RemoveStoreScratch(const std::filesystem::path& store);

// Moves a complete scratch file to the object's name; when an object of that
// name and size is there already, the scratch file is removed instead.
void PlaceStoreObject(const std::filesystem::path& store, const std::filesystem::path& scratch, std::string_view sha256,
                      std::string_view suffix);

// Copies file into the store as the object check.sha256, unless an object of
// that name and check.size is there: a copy, never a link, so that the store
// keeps the content when the file is later written over. The bytes copied are
// hashed on the way, and a file that no longer matches its check (changed
// while publishing) is refused with PublishError. Written under another name
// and renamed, so that the object's name never shows part of it.
void StorePlainContent(const std::filesystem::path& store, const std::filesystem::path& file, const FileCheck& check);

// Keeps a publication's manifest in the store (StorePublicationPath) with its
// signature beside it; without one, no signature is left there.
void KeepPublication(const std::filesystem::path& store, std::uint64_t number, const std::string& manifest,
                     const std::string& signature);

// The lines of the store's sections of smaller ways to a content
// (engine/manifest.h), as the tool writes and reads them.
struct CopyLine {
    std::string content;  // the file's SHA-256
    std::string copy;     // the copy's own
    std::int64_t size = 0;
    bool dictionary = false;
    friend bool operator==(const CopyLine&, const CopyLine&) = default;
};
struct PatchLine {
    std::string content;
    std::string base;  // the earlier content it is made from
    std::string patch;
    std::int64_t size = 0;
    friend bool operator==(const PatchLine&, const PatchLine&) = default;
};
struct DictionaryLine {
    std::string sha256;
    std::int64_t size = 0;
    friend bool operator==(const DictionaryLine&, const DictionaryLine&) = default;
};
struct WrittenWays {
    std::optional<DictionaryLine> dictionary;
    std::vector<CopyLine> copies;
    std::vector<PatchLine> patches;
};

// The UpdateDictionary, UpdateCompressed and UpdatePatches sections, in that
// order, each only when it has a line; lines ended by CR LF.
std::string SmallerWaysSections(const WrittenWays& ways);

// The lines of those sections in a manifest's text, read as the installer
// reads them (ReadStoreSections), copies by content and patches by content
// and base; none when the installer would refuse them.
std::optional<WrittenWays> ReadSmallerWays(std::string_view manifest);

// The objects a manifest names in the store, as paths relative to it with '/'
// ("ab/ab12...", "cd/cd34....zst"): the plain content of every listed file and
// the compressed copies, patches and dictionary of its sections. None when a
// line of those sections is malformed: what it names cannot be told.
std::optional<std::set<std::string>> NamedObjects(std::string_view manifest);

// What pruning removed.
struct PruneOutcome {
    std::size_t objects = 0;
    std::size_t publications = 0;
};

// Keeps what the kept publications name and removes the rest: the newest
// publication and the keep - 1 highest numbers besides it stay; every object
// that none of them names, the manifests (and signatures) of the other
// publications and the two-digit folders left empty go. Throws PublishError,
// removing nothing, when a kept publication's manifest cannot be read or its
// sections cannot be parsed: nothing is removed on a guess.
PruneOutcome PruneStore(const std::filesystem::path& store, std::uint64_t newest, int keep);

}  // namespace installer
