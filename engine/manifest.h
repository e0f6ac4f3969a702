#pragma once

#include "engine/date_time.h"
#include "engine/limits.h"
#include "engine/narrow_string.h"
#include "engine/string_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace installer {

// Where the product's files lie on the server and on disk. The server's
// manifests separate folders with '\'; URLs use '/', local paths
// kPathSeparator.

// The site address with every "www." turned into "http://" (or "https://"),
// then "/Updates/" and the product key. Nothing else is changed or trimmed.
NarrowString ServerFolderUrl(const NarrowString& siteAddress, const NarrowString& key, bool https = false);

// The manifest's own entry as manifests write it: "Resources\<key>.ini".
NarrowString ManifestEntry(const NarrowString& key);

// The UTF-8 form of a path with every byte outside letters, digits, "-._~"
// and '/' percent-encoded, so that no character of a name can stand for a
// query, a fragment or an escape on the wire.
NarrowString PercentEncodePath(const NarrowString& path);

// Server folder URL + "/" + the entry with every '\' turned into '/',
// percent-encoded as a path.
NarrowString EntryUrl(const NarrowString& serverFolderUrl, const NarrowString& entry);

// Destination as typed (a trailing separator stays and doubles) +
// kPathSeparator + the entry with every '\' turned into kPathSeparator.
NarrowString EntryLocalPath(const NarrowString& destination, const NarrowString& entry);

// The manifest's URL and local path: the two rules above for ManifestEntry.
NarrowString ManifestUrl(const NarrowString& serverFolderUrl, const NarrowString& key);
NarrowString ManifestLocalPath(const NarrowString& destination, const NarrowString& key);
// Where the manifest's signature lies: beside it, "<key>.ini.sig".
NarrowString ManifestSignatureUrl(const NarrowString& serverFolderUrl, const NarrowString& key);

// True when the entry begins with ManifestEntry(key), byte for byte: the
// manifest is fetched first and such an entry is not fetched again.
bool IsManifestOwnEntry(const NarrowString& entry, const NarrowString& key);

// Clears section and fills it with the lines after the first line equal to
// "[name]" (without regard to case), up to the next line that begins with
// '[' or the end. Lines are copied unchanged, blank ones included. Returns
// the number of lines in section.
int ReadIniSection(const StringList& source, StringList& section, const NarrowString& name);

// The size and SHA-256 (lower-case hex) that a manifest gives for a file.
struct FileCheck {
    std::int64_t size = 0;
    std::string sha256;
    friend bool operator==(const FileCheck&, const FileCheck&) = default;
};

// The section that gives them, after "[UpdateFiles]", one line a file:
// "<sha256> <size> <entry>", the entry last and exactly as listed.
inline constexpr char kFileChecksSection[] = "UpdateFileHashes";

// One line of that section.
NarrowString FileCheckLine(const NarrowString& entry, const FileCheck& check);

// The check of every entry of the UpdateFiles section (entries as
// ReadIniSection gave them), in order: none for a manifest without the
// section, and none for the manifest's own entries. The i-th listing of an
// entry takes the i-th line naming it. Nothing at all (std::nullopt) when the
// section is there but a line is malformed, an entry to fetch has no line or
// a line belongs to no entry: such a manifest is not to be guessed at.
std::optional<std::vector<std::optional<FileCheck>>> ReadFileChecks(const StringList& lines, const StringList& entries,
                                                                    const NarrowString& key);

// The section that lists the entries whose files are executable (published
// with the owner's executable bit), one a line and exactly as listed; after
// the UpdateFileHashes section, ignored by installers that know nothing of it.
inline constexpr char kFileModesSection[] = "UpdateFileModes";

// The section that names the content store (server_layout.h), after the
// modes section: one line "Folder=<name>", a single folder of the server
// folder made of ASCII letters, digits, '.', '_' and '-' (neither "." nor
// "..").
inline constexpr char kStoreSection[] = "UpdateStore";
inline constexpr char kStoreFolderKey[] = "Folder=";

// The sections of the store's smaller ways to a content, after the store's:
//   compressed copies, one line a content:
//     "<content sha256> <copy sha256> <copy size> <0|1>", 1 when the copy
//     was made with the dictionary;
//   patches, from an earlier content (the base) to a content:
//     "<content sha256> <base sha256> <patch sha256> <patch size>";
//   the dictionary, at most one line: "<dictionary sha256> <size>".
// Every hash is lower-case hex, every size a decimal above 0.
inline constexpr char kCompressedSection[] = "UpdateCompressed";
inline constexpr char kPatchesSection[] = "UpdatePatches";
inline constexpr char kDictionarySection[] = "UpdateDictionary";

// An object of the store: the SHA-256 of its own bytes (which names it) and
// its size.
struct StoreObject {
    std::string sha256;
    std::int64_t size = 0;
    friend bool operator==(const StoreObject&, const StoreObject&) = default;
};

// A content's compressed copy, made with the dictionary or without.
struct CompressedCopy {
    StoreObject copy;
    bool withDictionary = false;
    friend bool operator==(const CompressedCopy&, const CompressedCopy&) = default;
};

// The smaller ways to the manifest's contents, by content SHA-256.
struct StoreWays {
    std::optional<StoreObject> dictionary;
    std::unordered_map<std::string, CompressedCopy> copies;
    // Patches by the content's SHA-256 followed by its base's.
    std::unordered_map<std::string, StoreObject> patches;

    bool Empty() const { return !dictionary && copies.empty() && patches.empty(); }
    const CompressedCopy* CopyOf(std::string_view content) const;
    // The patch that makes content from base; none when none is listed.
    const StoreObject* PatchFor(std::string_view content, std::string_view base) const;
};

// What the store sections of a manifest's text (code-page text, as the
// reader takes it) say: the store's folder (empty without an UpdateStore
// section) and the smaller ways (none without a store). Blank lines are
// passed over. Nothing (std::nullopt) when they are malformed: a store
// section without exactly one Folder= line of a single well-formed name, or
// with another line; a line of the other three sections that is not of its
// section's form, a
// content listed twice (a patch: a content and base listed twice), a
// second dictionary. Section names and the Folder= key are read without
// regard to case; a section of a name given twice reads as one.
struct StoreSections {
    std::string folder;
    StoreWays ways;
};
std::optional<StoreSections> ReadStoreSections(std::string_view text);

// The section that dates a publication, the manifest's last: "Number=" the
// UTC time of publishing as yyyymmddhhmmss, optionally "Expires=" the UTC
// time "yyyy-mm-dd hh:mm:ss" after which the publication is not to be
// installed any more, and optionally "RetireKeys=" the fingerprints
// (PublicKeyFingerprint) of keys whose signatures are not to be trusted any
// more, separated by commas. Installers that know nothing of it stop reading
// at its '['.
inline constexpr char kPublicationSection[] = "Publication";
// The keys of its lines, each with its '='.
inline constexpr char kPublicationNumberKey[] = "Number=";
inline constexpr char kPublicationExpiresKey[] = "Expires=";
inline constexpr char kPublicationRetireKeysKey[] = "RetireKeys=";

struct Publication {
    // 0 for a manifest without the section (or without Number=).
    std::uint64_t number = 0;
    // None: the publication never expires.
    std::optional<TDateTime> expires;
    // The fingerprints of the keys it retires, as listed.
    std::vector<std::string> retiredKeys{};
    friend bool operator==(const Publication&, const Publication&) = default;
};

// The UTC time a publication number stands for; none for a number that is
// not a valid yyyymmddhhmmss.
std::optional<TDateTime> PublicationTime(std::uint64_t number);
// A publication number as Number= writes it: 14 digits that make a valid
// yyyymmddhhmmss, nothing else.
std::optional<std::uint64_t> ParsePublicationNumber(std::string_view text);
// The number of a UTC time, to the second.
std::uint64_t PublicationNumber(TDateTime utc);
// A UTC time as Expires= writes it.
std::string ExpiryText(TDateTime utc);

// The publication of a manifest's bytes (read as CodePageText reads them):
// number 0, no expiry and no retired keys without the section. Nothing
// (std::nullopt) when a Number=, Expires= or RetireKeys= line is malformed
// (a RetireKeys= entry that is not 64 lower-case hex digits, an empty one
// among them) or given twice, in one section or in two of that name; other
// lines are ignored. Keys and the section's name are read without regard to
// case.
std::optional<Publication> ReadPublication(std::string_view bytes);

// The lines of a file-checks section by the entry each names, each line once:
// the i-th listing of an entry takes the i-th line naming it. Holds views of
// the lines, which must outlive it.
class FileCheckIndex {
public:
    // Adds the section's next line; false for a malformed one.
    bool Add(std::string_view line);
    // The check of the entry's next listing; none when every line naming it
    // is taken.
    std::optional<FileCheck> Take(std::string_view entry);
    bool AllTaken() const { return taken_ == lines_.size(); }
    // Every line may be taken again, in the same order.
    void Rewind();

private:
    struct Line {
        std::string_view sha256;
        std::int64_t size = 0;
        std::uint32_t next = 0;  // the next line naming the same entry
    };
    struct Named {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::uint32_t untaken = 0;  // the next line to take
        std::uint32_t left = 0;     // lines not taken yet
        std::uint32_t count = 0;
    };
    std::vector<Line> lines_;
    std::unordered_map<std::string_view, Named> byEntry_;
    std::size_t taken_ = 0;
};

// A fetched manifest as an installation reads it: its entries are taken from
// its text one at a time, never all copied at once, so that reading it takes
// a small multiple of its size in memory and time linear in it, whatever it
// holds. The same entries, and checks, as ReadIniSection and ReadFileChecks
// give from the same bytes. Holds views of bytes, which must outlive it.
class ManifestReader {
public:
    // checksRequired: every entry to fetch must have a check.
    ManifestReader(std::string_view bytes, const NarrowString& key, bool checksRequired);
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    // True for a manifest to install from: at least 2 entries in its
    // UpdateFiles section, a file-checks section (when there is one) that
    // ReadFileChecks accepts, and a check for every entry to fetch when
    // checks are required.
    bool Usable() const { return usable_; }
    // The next entry and its check (none for the manifest's own entries and
    // in a manifest without checks); false after the last.
    bool Next(NarrowString& entry, std::optional<FileCheck>& check);
    // True when the modes section lists entry exactly as it stands in the
    // UpdateFiles section; never for the manifest's own entries.
    bool IsExecutable(const NarrowString& entry) const;
    // The store's folder (empty: none) and the smaller ways it holds, as
    // ReadStoreSections reads them; a manifest whose store sections are
    // malformed is not Usable().
    const NarrowString& StoreFolder() const { return storeFolder_; }
    const StoreWays& Ways() const { return ways_; }

private:
    std::string converted_;     // the text, when the bytes are not code-page text
    std::string_view entries_;  // the UpdateFiles section's lines
    std::string ownEntry_;
    std::optional<FileCheckIndex> checks_;
    std::unordered_set<std::string_view> executable_;  // the modes section's lines
    LineReader reader_{std::string_view()};
    NarrowString storeFolder_;
    StoreWays ways_;
    bool usable_ = false;
};

}  // namespace installer
