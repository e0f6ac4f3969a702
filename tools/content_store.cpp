/*
 * Writes, reads back and prunes a folder of objects named by their hash, with the manifests that
 * refer to them. New objects are written under a scratch name and renamed into place, and
 * manifests go through a ".new" file in the same way, so a final name does not show a half-written
 * file. Pruning works from the manifests: the kept ones are parsed into one set of relative object
 * names, and objects outside that set are deleted. The names built for that set and those built
 * from the folders on disk must therefore have exactly the same form.
 */
#include "tools/content_store.h"

#include "tools/manifest_writer.h"

#include "engine/server_layout.h"
#include "engine/sha256.h"
#include "engine/string_list.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace installer {
namespace fs = std::filesystem;

namespace {

// The store's folder for objects being written.
constexpr char kScratchFolder[] = ".tmp";

// The lines of a section of the text, as the installer finds it: after the
// first line equal to "[name]" without regard to case, up to the next line
// that begins with '['. None when there is no such section.
std::optional<std::vector<std::string_view>> SectionLines(std::string_view text, std::string_view name)
{
    std::string header(1, '[');
    header.append(name).push_back(']');
    LineReader lines(text);
    std::string_view line;
    // Only the first matching section counts; a later one of the same name is not looked at. The
    // result holds views, not copies, so the text must outlive it.
    while (lines.Next(line)) {
        if (!EqualIgnoringCase(line, header))
            continue;
        std::vector<std::string_view> section;
        while (lines.Next(line) && !(!line.empty() && line.front() == '['))
            section.push_back(line);
        return section;
    }
    return std::nullopt;
}

// The relative form, "ab/ab12...", is what PruneStore rebuilds from a folder's and a file's name
// to look an object up. If the two forms differed, objects still needed would be deleted.
std::string ObjectName(std::string_view sha256, std::string_view suffix)
{
    return StoreObjectPath("", sha256, suffix).substr(1);  // without the leading '/'
}

// True for the name of a folder of objects: two lower-case hex digits.
bool IsObjectFolderName(const std::string& name)
{
    return name.size() == 2 && std::all_of(name.begin(), name.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The number of a kept publication's file, "<Number>.ini" or
// "<Number>.ini.sig"; none for any other name.
std::optional<std::uint64_t> PublicationFileNumber(const std::string& name)
{
    // Split at the first dot, so "12.ini.sig" gives "12" and ".ini.sig". A name such as
    // "12.ini.new", which an interrupted WriteWhole can leave, matches neither ending and is
    // ignored by the pruning.
    const std::size_t dot = name.find('.');
    const std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
    if (rest != ".ini" && rest != std::string(".ini") + kSignatureSuffix)
        return std::nullopt;
    return ParsePublicationNumber(std::string_view(name).substr(0, dot));
}

// An empty file gives an empty string; a file that cannot be opened throws, which PruneStore turns
// into its refusal to prune.
std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError("cannot read \"" + file.string() + "\"");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PublishError("cannot read \"" + file.string() + "\"");
    return text;
}

// Writes beside the target and renames over it, so the target holds either its former content or
// all of the new one. A failure to create the folder is not reported here; it shows when the
// scratch file cannot be opened.
void WriteWhole(const fs::path& target, const std::string& content)
{
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    const fs::path scratch = target.string() + ".new";
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << content;
        // Closed before the test, because buffered bytes may reach the disk only now and a full
        // disk would otherwise go unnoticed.
        out.close();
        if (!out)
            throw PublishError("cannot write \"" + scratch.string() + "\"");
    }
    fs::rename(scratch, target, error);
    if (error)
        throw PublishError("cannot write \"" + target.string() + "\": " + error.message());
}

}  // namespace

fs::path StoreFolder(const fs::path& productFolder) { return productFolder / kStoreFolder; }

std::string StoreSection()
{
    // Nothing is put between the key and the folder here, so kStoreFolderKey has to bring its own
    // separator.
    return std::string("[") + kStoreSection + "]\r\n" + kStoreFolderKey + kStoreFolder + "\r\n";
}

fs::path StoreObjectFile(const fs::path& store, std::string_view sha256, std::string_view suffix)
{
    // The first two digits name the folder: "ab12..." with the suffix ".zst" becomes
    // ab/ab12....zst under the store.
    return store / sha256.substr(0, 2) / (std::string(sha256) + std::string(suffix));
}

fs::path StoreScratchFile(const fs::path& store)
{
    // The counter tells apart the files of one process, even when several threads ask at once. The
    // process id and the random seed tell apart different runs, including one that gets an earlier
    // run's id again.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    std::error_code error;
    fs::create_directories(store / kScratchFolder, error);
    return store / kScratchFolder /
           (std::to_string(::getpid()) + "-" + std::to_string(seed) + "-" + std::to_string(counter++));
}

// Call this only when no scratch file is still being written or waiting to be placed, since the
// whole folder goes. Errors are dropped: a leftover scratch file is not an object and no manifest
// names it.
void RemoveStoreScratch(const fs::path& store)
{
    std::error_code error;
    fs::remove_all(store / kScratchFolder, error);
}

// The caller vouches for the hash; only the size is compared here. The scratch file should lie on
// the store's own file system, as StoreScratchFile's do, because a rename does not cross file
// systems.
void PlaceStoreObject(const fs::path& store, const fs::path& scratch, std::string_view sha256, std::string_view suffix)
{
    const fs::path target = StoreObjectFile(store, sha256, suffix);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(scratch, error);
    if (error)
        throw PublishError("cannot read \"" + scratch.string() + "\": " + error.message());
    std::error_code missing;
    // With no target there, file_size sets the error code and returns the largest value, hence the
    // second condition. A target of another size, such as a truncated one, falls through and is
    // replaced by the rename.
    if (fs::file_size(target, missing) == size && !missing) {
        fs::remove(scratch, error);
        return;
    }
    fs::create_directories(target.parent_path(), error);
    fs::rename(scratch, target, error);
    if (error)
        throw PublishError("cannot write \"" + target.string() + "\": " + error.message());
}

void StorePlainContent(const fs::path& store, const fs::path& file, const FileCheck& check)
{
    std::error_code error;
    const fs::path target = StoreObjectFile(store, check.sha256);
    // With the object already there, the file is not opened at all, so publishing unchanged
    // content again costs one size query.
    if (fs::file_size(target, error) == static_cast<std::uintmax_t>(check.size) && !error)
        return;
    const fs::path scratch = StoreScratchFile(store);
    {
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        if (!in)
            throw PublishError("cannot read \"" + file.string() + "\"");
        if (!out)
            throw PublishError("cannot write \"" + scratch.string() + "\"");
        Sha256 hash;
        std::int64_t size = 0;
        std::string piece(kReadPiece, '\0');
        // The last read usually comes up short and sets the stream's fail state, yet gcount still
        // gives its bytes, so they are hashed and written before the loop ends. A file whose
        // length is an exact multiple of the piece gets one more round with zero bytes.
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const std::string_view read(piece.data(), static_cast<std::size_t>(in.gcount()));
            hash.Update(read);
            size += static_cast<std::int64_t>(read.size());
            out.write(read.data(), static_cast<std::streamsize>(read.size()));
        }
        out.close();
        // Reaching the end also leaves the stream failed, so only bad() tells a read error from a
        // normal finish.
        if (in.bad())
            throw PublishError("cannot read \"" + file.string() + "\"");
        if (!out)
            throw PublishError("cannot write \"" + scratch.string() + "\"");
        // The hash is taken from the very bytes written to the scratch file, so a match vouches
        // for the copy and not just for the source at some earlier moment. On a mismatch the
        // scratch file is removed at once; after the read and write errors above it stays until
        // RemoveStoreScratch.
        if (size != check.size || hash.HexDigest() != check.sha256) {
            fs::remove(scratch, error);
            throw PublishError("cannot publish \"" + file.string() +
                               "\": it changed while it was being published; publish again once it is complete");
        }
    }
    PlaceStoreObject(store, scratch, check.sha256, {});
}

void KeepPublication(const fs::path& store, std::uint64_t number, const std::string& manifest,
                     const std::string& signature)
{
    const fs::path path(StorePublicationPath(store.string(), number));
    const fs::path signaturePath = path.string() + kSignatureSuffix;
    // The signature first: a manifest without its signature would be no
    // publication an installer takes.
    std::error_code error;
    // An empty signature means an unsigned publication. A signature kept earlier under the same
    // number must then go, as it would stand beside a manifest it was not made for. Removing a
    // file that does not exist sets no error, so a first unsigned publication passes.
    if (!signature.empty())
        WriteWhole(signaturePath, signature);
    else if (fs::remove(signaturePath, error); error)
        throw PublishError("cannot remove \"" + signaturePath.string() + "\": " + error.message());
    WriteWhole(path, manifest);
}

// Lines come out in the order of the vectors, so equal text for equal content depends on the
// caller's order; ReadSmallerWays returns them sorted. Without any ways the text is empty. A
// copy's line ends in 1 when it needs the dictionary, otherwise in 0.
std::string SmallerWaysSections(const WrittenWays& ways)
{
    std::string text;
    if (ways.dictionary)
        text += std::string("[") + kDictionarySection + "]\r\n" + ways.dictionary->sha256 + " " +
                std::to_string(ways.dictionary->size) + "\r\n";
    if (!ways.copies.empty()) {
        text += std::string("[") + kCompressedSection + "]\r\n";
        for (const CopyLine& line : ways.copies)
            text += line.content + " " + line.copy + " " + std::to_string(line.size) + (line.dictionary ? " 1" : " 0") +
                    "\r\n";
    }
    if (!ways.patches.empty()) {
        text += std::string("[") + kPatchesSection + "]\r\n";
        for (const PatchLine& line : ways.patches)
            text += line.content + " " + line.base + " " + line.patch + " " + std::to_string(line.size) + "\r\n";
    }
    return text;
}

std::optional<WrittenWays> ReadSmallerWays(std::string_view manifest)
{
    // Read as the installer reads them, then in the tool's order: by content
    // (and base), so that a manifest written from them is always the same.
    std::string converted;
    // The view passed on may point into converted, which therefore has to live as long as the view
    // is used.
    const std::optional<StoreSections> sections = ReadStoreSections(CodePageText(manifest, converted));
    if (!sections)
        return std::nullopt;
    const StoreWays& read = sections->ways;
    WrittenWays ways;
    if (read.dictionary)
        ways.dictionary = DictionaryLine{read.dictionary->sha256, read.dictionary->size};
    for (const auto& [content, copy] : read.copies)
        ways.copies.push_back({content, copy.copy.sha256, copy.copy.size, copy.withDictionary});
    // A patch's key: the content's SHA-256, then its base's.
    for (const auto& [key, patch] : read.patches)
        ways.patches.push_back({key.substr(0, 64), key.substr(64), patch.sha256, patch.size});
    std::sort(ways.copies.begin(), ways.copies.end(),
              [](const CopyLine& a, const CopyLine& b) { return a.content < b.content; });
    // One content can have several patches, each from another base; the base decides the order
    // among them.
    std::sort(ways.patches.begin(), ways.patches.end(), [](const PatchLine& a, const PatchLine& b) {
        return std::tie(a.content, a.base) < std::tie(b.content, b.base);
    });
    return ways;
}

std::optional<std::set<std::string>> NamedObjects(std::string_view manifest)
{
    std::string converted;
    const std::string_view text = CodePageText(manifest, converted);
    std::set<std::string> named;
    // A manifest without this section is no error: it just names no plain objects.
    if (const auto lines = SectionLines(text, kFileChecksSection)) {
        for (const std::string_view line : *lines) {
            // A fresh index for each line serves purely as the parser, so each line is judged by
            // itself. Once it is accepted, its first 64 characters are taken as the SHA-256. Files
            // with the same content yield one entry in the set.
            FileCheckIndex check;
            if (!check.Add(line))
                return std::nullopt;
            named.insert(ObjectName(line.substr(0, 64), {}));
        }
    }
    // Given the original manifest, not the converted text, because ReadSmallerWays does its own
    // conversion.
    const std::optional<WrittenWays> ways = ReadSmallerWays(manifest);
    if (!ways)
        return std::nullopt;
    if (ways->dictionary)
        named.insert(ObjectName(ways->dictionary->sha256, kStoreDictionarySuffix));
    for (const CopyLine& line : ways->copies)
        named.insert(ObjectName(line.copy, kStoreCopySuffix));
    for (const PatchLine& line : ways->patches)
        named.insert(ObjectName(line.patch, kStorePatchSuffix));
    return named;
}

// Works in two stages: first the kept numbers are chosen and their manifests read, which can still
// refuse without having changed anything; then objects and finally old publications are deleted.
PruneOutcome PruneStore(const fs::path& store, std::uint64_t newest, int keep)
{
    const fs::path publications = store / kStorePublicationsFolder;
    std::vector<std::uint64_t> numbers;
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(publications, error)) {
        const std::string name = item.path().filename().string();
        const std::optional<std::uint64_t> number = PublicationFileNumber(name);
        // Only the ".ini" file counts, or a signed publication would enter twice. The newest is
        // left out here and put in front below, so that it stays even when higher numbers exist.
        if (number && name.ends_with(".ini") && *number != newest)
            numbers.push_back(*number);
    }
    if (error)
        throw PublishError("cannot prune the store: cannot list \"" + publications.string() + "\": " + error.message());
    std::sort(numbers.rbegin(), numbers.rend());
    // With newest 7, keep 3 and 3, 5 and 6 also present, the sorted 6, 5, 3 is cut to 6, 5 and
    // becomes 7, 6, 5. A keep below 1 acts as 1. The min stops resize from filling up with zeros
    // when there are fewer publications than asked for.
    numbers.resize(std::min(numbers.size(), static_cast<std::size_t>(std::max(keep, 1) - 1)));
    numbers.insert(numbers.begin(), newest);

    // Every kept manifest is read before anything goes.
    std::set<std::string> named;
    // The newest is in this list whether or not its file was found, so a missing newest manifest
    // also ends in the refusal below.
    for (const std::uint64_t number : numbers) {
        const fs::path path(StorePublicationPath(store.string(), number));
        std::optional<std::set<std::string>> objects;
        try {
            objects = NamedObjects(ReadWhole(path));
        } catch (const PublishError&) {
        }
        if (!objects)
            throw PublishError("not pruning the store: the kept publication \"" + path.string() +
                               "\" cannot be read or parsed, so what it needs cannot be told; the store is left as "
                               "it is (mend or remove that file to prune again)");
        named.merge(*objects);
    }

    PruneOutcome outcome;
    std::vector<fs::path> folders;
    // From here on the file system calls are the throwing ones, so a failure surfaces as a
    // filesystem_error and not as a PublishError, possibly with part of the pruning done.
    for (const fs::directory_entry& item : fs::directory_iterator(store)) {
        // The two-digit test keeps the scratch folder and anything else in the store out of the
        // deletion.
        if (item.is_directory() && IsObjectFolderName(item.path().filename().string()))
            folders.push_back(item.path());
    }
    for (const fs::path& folder : folders) {
        const std::string folderName = folder.filename().string();
        // Collected first and deleted afterwards, since it is unspecified whether a directory
        // iterator sees changes made while it runs.
        std::vector<fs::path> unnamed;
        for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
            if (named.count(folderName + "/" + item.path().filename().string()) == 0)
                unnamed.push_back(item.path());
        }
        for (const fs::path& object : unnamed) {
            // An unnamed subfolder goes as well, with its contents, and counts as one object.
            fs::remove_all(object);
            ++outcome.objects;
        }
        if (fs::is_empty(folder))
            fs::remove(folder);
    }
    // Manifests go after the objects, so if the run stops in between, the old publications are
    // still listed for the next pruning to drop.
    std::vector<fs::path> dropped;
    for (const fs::directory_entry& item : fs::directory_iterator(publications)) {
        const std::string name = item.path().filename().string();
        const std::optional<std::uint64_t> number = PublicationFileNumber(name);
        // A manifest and its signature carry the same number and go together, but only the
        // manifest is counted. A signature left without its manifest is dropped too.
        if (number && std::find(numbers.begin(), numbers.end(), *number) == numbers.end()) {
            dropped.push_back(item.path());
            if (name.ends_with(".ini"))
                ++outcome.publications;
        }
    }
    for (const fs::path& file : dropped)
        fs::remove(file);
    return outcome;
}

}  // namespace installer
