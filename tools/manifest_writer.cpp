#include "tools/manifest_writer.h"

#include "tools/content_store.h"
#include "tools/file_modes.h"
#include "tools/manifest_limit.h"
#include "tools/manifest_signing.h"
#include "tools/private_keys.h"
#include "tools/product_key.h"
#include "tools/smaller_ways.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/limits.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"
#include "engine/signature.h"
#include "engine/windows_names.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

namespace installer {
namespace fs = std::filesystem;

namespace {

std::string Utf8Name(const fs::path& path)
{
    const std::u8string utf8 = path.generic_u8string();
    return std::string(utf8.begin(), utf8.end());
}

// The name as a message shows it, on one line: control characters escaped.
std::string Shown(const std::string& name)
{
    std::string shown;
    for (const char c : name) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

[[noreturn]] void Refuse(const fs::path& relative, const char* reason)
{
    throw PublishError("cannot publish \"" + Shown(Utf8Name(relative)) + "\": " + reason);
}

// The installer keeps an unfinished download beside its target under the
// names PartNamesFor gives; a product file of such a name would be mistaken
// for one. Windows compares names without case and drops trailing dots and
// spaces, so ".a.PART." is the same file there.
bool IsScratchName(const std::string& name) { return IsPartFileName(WindowsNameKey(FromUtf8(name)).Bytes()); }

// True for a name that Windows takes for the content store's folder.
bool IsStoreName(const fs::path& name)
{
    return WindowsNameKey(FromUtf8(Utf8Name(name))).Bytes() == WindowsNameKey(NarrowString(kStoreFolder)).Bytes();
}

// The manifest line of one file in the code page; PublishError for a name
// that the installer would read as something else.
std::string EntryFor(const fs::path& relative)
{
    std::string entry;
    for (const fs::path& part : relative) {
        const std::string name = Utf8Name(part);
        if (name.find('\\') != std::string::npos)
            Refuse(relative, "its name holds a backslash, which the installer reads as a folder separator");
        if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            Refuse(relative, "its name holds a line break or NUL, which would split its manifest line");
        if (IsScratchName(name))
            Refuse(relative, "its name is one the installer gives what it keeps of an unfinished download");
        const NarrowString narrow = FromUtf8(name);
        if (ToUtf8(narrow) != name)
            Refuse(relative, "its name holds a character that the installer's code page (Windows-1251) lacks");
        if (!entry.empty())
            entry += '\\';
        entry += narrow.Bytes();
    }
    // The installer ends the file list at the first line that begins with '['.
    if (!entry.empty() && entry.front() == '[')
        Refuse(relative, "its manifest line would begin with '[' and end the list of files");
    return entry;
}

// An entry as a message shows it: UTF-8, '/' between folders.
std::string ShownEntry(const std::string& entry)
{
    std::string shown = ToUtf8(NarrowString(entry));
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return Shown(shown);
}

// A Windows installer would write two entries that Windows takes for one
// file, or for one folder, into one place; refuses the first such pair,
// naming both files. A file and a folder of one name count too.
void RefuseWindowsCollisions(const std::vector<std::string>& entries)
{
    struct Seen {
        std::string spelling;  // the file or folder as first met
        std::size_t entry;     // the entry that brought it
    };
    std::unordered_map<std::string, Seen> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        for (std::size_t end = entry.find('\\');; end = entry.find('\\', end + 1)) {
            const std::string spelling = entry.substr(0, end);
            const auto [found, added] = seen.try_emplace(WindowsNameKey(NarrowString(spelling)).Bytes(),
                                                         Seen{spelling, i});
            if (!added && found->second.spelling != spelling) {
                const std::string& other = entries[found->second.entry];
                const bool whole = spelling == entry && found->second.spelling == other;
                throw PublishError(
                    "cannot publish \"" + ShownEntry(other) + "\" and \"" + ShownEntry(entry) + "\": Windows takes " +
                    (whole ? std::string("them")
                           : "\"" + ShownEntry(found->second.spelling) + "\" and \"" + ShownEntry(spelling) + "\"") +
                    " for one name (it compares letters without case and drops trailing dots and "
                    "spaces)");
            }
            if (end == std::string::npos)
                break;
        }
    }
}

// The manifest's own entry, the key converted like every other name.
std::string OwnEntryFor(const std::string& key)
{
    if (!IsProductKey(key))
        throw PublishError("cannot publish with the key \"" + Shown(key) + "\": a key is " + kProductKeyRule);
    return EntryFor(fs::path(kResourcesFolder) / ManifestFileName(key));
}

// Size and SHA-256 of a file, read once in pieces; privateKey tells whether
// it holds a private key: a PEM block of one anywhere, or the whole file a DER
// or PKCS #12 key.
FileCheck ReadFile(const fs::path& file, bool& privateKey)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError("cannot read \"" + file.string() + "\"");
    Sha256 hash;
    std::int64_t size = 0;
    std::string piece(kReadPiece, '\0');
    std::string first;  // the first piece, when it may be a whole DER file
    PrivateKeyFinder finder;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::string_view read(piece.data(), static_cast<std::size_t>(in.gcount()));
        if (read.empty())
            break;
        if (size == 0 && read.front() == '\x30')  // a DER SEQUENCE
            first = read;
        hash.Update(read);
        size += static_cast<std::int64_t>(read.size());
        finder.Feed(read);
    }
    if (in.bad())
        throw PublishError("cannot read \"" + file.string() + "\"");
    finder.Finish();
    privateKey = finder.Found() || (static_cast<std::int64_t>(first.size()) == size && IsPrivateKeyFile(first));
    return {size, hash.HexDigest()};
}

void WriteFile(const fs::path& target, const std::string& content)
{
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out)
        throw PublishError("cannot write \"" + target.string() + "\"");
}

// How far the folder's number may lie ahead of this machine's clock and still
// be taken for one this tool gave a moment ago: publications within one
// second, or a clock that moved back a little.
constexpr double kMomentsAgo = 60.0 / 86400.0;

// The publication of the folder's manifest; none when it has none.
std::optional<Publication> FoldersPublication(const fs::path& manifest)
{
    std::error_code error;
    if (!fs::exists(manifest, error))
        return std::nullopt;
    std::ifstream in(manifest, std::ios::binary);
    const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
                                : std::string();
    if (!in || in.bad())
        throw PublishError("cannot read \"" + manifest.string() + "\"");
    std::optional<Publication> current = ReadPublication(text);
    if (!current)
        throw PublishError("cannot read the publication number of \"" + manifest.string() +
                           "\": its Publication section is malformed; remove the manifest to publish anew");
    return current;
}

// The number to publish under. Installers that hold the folder's current
// publication refuse a lower number, so publishing one would only stop every
// update, and take an equal one for a repair of what they have, so two
// publications never share one: a folder's number up to a minute ahead of
// this one is followed by the next second, and a later one is refused.
std::uint64_t NumberAfterTheFolders(const fs::path& manifest, const std::optional<Publication>& current,
                                    std::uint64_t number)
{
    if (!current || current->number < number)
        return number;
    // A section without a number reads as 0, below every number.
    const std::optional<TDateTime> currentTime = PublicationTime(current->number);
    const std::optional<TDateTime> time = PublicationTime(number);
    if (!currentTime || !time || *currentTime > *time + kMomentsAgo)
        throw PublishError("refusing to publish: \"" + manifest.string() + "\" holds publication number " +
                           std::to_string(current->number) + ", later than this one's " + std::to_string(number) +
                           ", and installers that have it would refuse this one; check this machine's clock, or "
                           "give --number-after " +
                           std::to_string(current->number) + " to publish above it");
    // Half a second past the next one: the decoding rounds down.
    return PublicationNumber(*currentTime + 1.5 / 86400.0);
}

// The number to publish under when it is to be above a given one: the
// second after it, or the clock's number when that is later.
std::uint64_t NumberAfter(std::uint64_t given, std::uint64_t number)
{
    const std::optional<TDateTime> time = PublicationTime(given);
    if (!time)
        throw PublishError("cannot publish after the number " + std::to_string(given) +
                           ": a publication number is the UTC time yyyymmddhhmmss");
    return std::max(number, PublicationNumber(*time + 1.5 / 86400.0));
}

// The patches to make: for every content of an entry that an earlier
// publication lists with another content, from that one; a pair of contents
// once, for the newest publication that has it.
std::vector<PatchWanted> PatchesWanted(const std::vector<std::string>& entries,
                                       const std::vector<std::optional<FileCheck>>& checks,
                                       const std::vector<EarlierPublication>& earlier)
{
    std::vector<std::size_t> newestFirst(earlier.size());
    for (std::size_t i = 0; i < newestFirst.size(); ++i)
        newestFirst[i] = i;
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [&](std::size_t a, std::size_t b) { return earlier[a].number > earlier[b].number; });
    std::vector<PatchWanted> wanted;
    std::set<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!checks[i])
            continue;
        for (const std::size_t e : newestFirst) {
            const auto base = earlier[e].files.find(entries[i]);
            if (base == earlier[e].files.end() || base->second.sha256 == checks[i]->sha256 ||
                !pairs.emplace(checks[i]->sha256, base->second.sha256).second)
                continue;
            wanted.push_back({*checks[i], base->second, FileOfEntry(earlier[e].folder, entries[i]), e});
        }
    }
    return wanted;
}

// What the folder's publication made that may be taken again.
WrittenWays ReusableWays(const fs::path& manifest)
{
    std::ifstream in(manifest, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ReadSmallerWays(text).value_or(WrittenWays{});
}

}  // namespace

std::vector<std::string> CollectEntries(const fs::path& productFolder, const std::string& key, const Notice& notice)
{
    if (!fs::is_directory(productFolder))
        throw PublishError("not a folder: \"" + productFolder.string() + "\"");
    const std::string ownEntry = OwnEntryFor(key);
    const std::string signatureEntry = ownEntry + kSignatureSuffix;
    const fs::path folder = fs::canonical(productFolder);
    std::vector<std::string> files;
    std::string outside;  // the links that lead out of the folder or nowhere, as the message names them
    for (auto it = fs::recursive_directory_iterator(productFolder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& item = *it;
        // The name the installer gives the file: the link's, not its target's.
        const fs::path relative = item.path().lexically_relative(productFolder);
        // The content store is the tool's own, never a product file; another
        // name that Windows takes for it would be written into the store.
        if (it.depth() == 0 && IsStoreName(relative)) {
            if (relative == kStoreFolder && item.is_directory()) {
                it.disable_recursion_pending();
                continue;
            }
            Refuse(relative,
                   "Windows takes its name for the content store's folder \".store\", which the tool "
                   "writes and never publishes as product files; rename it");
        }
        if (item.is_symlink()) {
            std::error_code error;
            const fs::path target = fs::canonical(item.path(), error);
            const fs::path inside = error ? fs::path() : target.lexically_relative(folder);
            if (error || inside.empty() || *inside.begin() == "..") {
                outside += (outside.empty() ? "\"" : ", \"") + Shown(Utf8Name(relative)) + "\"";
                continue;
            }
            // Its files are published where they lie.
            if (fs::is_directory(target)) {
                if (notice)
                    notice("skipped the link to a folder \"" + Shown(Utf8Name(relative)) + "\"");
                continue;
            }
        }
        if (!item.is_regular_file())
            continue;
        std::string entry = EntryFor(relative);
        if (entry != ownEntry && entry != signatureEntry)
            files.push_back(std::move(entry));
    }
    // A link out of the folder would publish what lies outside it (a password
    // file, say), and one that leads nowhere cannot be published.
    if (!outside.empty())
        throw PublishError("cannot publish the link(s) " + outside +
                           ": they lead out of the product folder or to nothing; put the file itself there, or "
                           "remove the link");
    std::sort(files.begin(), files.end());
    // Installers never install a file whose entry begins with the manifest's own.
    std::string shadowed;
    const NarrowString productKey = FromUtf8(key);
    for (const std::string& entry : files) {
        if (IsManifestOwnEntry(NarrowString(entry), productKey))
            shadowed += (shadowed.empty() ? "\"" : ", \"") + ShownEntry(entry) + "\"";
    }
    if (!shadowed.empty())
        throw PublishError("cannot publish " + shadowed + ": installers never install a file whose name begins with \"" +
                           ShownEntry(ownEntry) + "\", the manifest's; rename or remove them");
    // The installer refuses a manifest that lists nothing but itself.
    if (files.empty())
        throw PublishError("nothing to publish in \"" + productFolder.string() +
                           "\": it holds no file besides the manifest");
    files.insert(files.begin(), ownEntry);
    RefuseWindowsCollisions(files);
    for (const std::string& entry : files) {
        if (!IsWindowsName(NarrowString(entry)))
            throw PublishError("cannot publish \"" + ShownEntry(entry) +
                               "\": Windows cannot hold its name (one of <>:\"|?*, a control character, a trailing "
                               "dot or space, or a device name such as CON, NUL, COM1 or LPT1, with or without an "
                               "extension)");
    }
    return files;
}

fs::path FileOfEntry(const fs::path& folder, const std::string& entry)
{
    std::string relative = ToUtf8(NarrowString(entry));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return folder / fs::path(std::u8string(relative.begin(), relative.end()));
}

std::vector<std::optional<FileCheck>> CollectChecks(const fs::path& productFolder,
                                                    const std::vector<std::string>& entries, const std::string& key,
                                                    const std::vector<std::string>& allowedKeyFiles)
{
    const NarrowString productKey = FromUtf8(key);  // as its entry has it: code-page text
    const std::string ownEntry = ManifestEntry(productKey).Bytes();
    std::vector<std::string> allowed;  // as entries
    for (const std::string& name : allowedKeyFiles) {
        std::string entry = name;
        std::replace(entry.begin(), entry.end(), '/', '\\');
        allowed.push_back(FromUtf8(entry).Bytes());
        if (std::find(entries.begin(), entries.end(), allowed.back()) == entries.end())
            throw PublishError("the file allowed to hold a key, \"" + Shown(name) + "\", is not in \"" +
                               productFolder.string() + "\"");
    }
    std::vector<std::optional<FileCheck>> checks(entries.size());
    std::string empty;  // the files an installer could never install, as the message names them
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The manifest is about to be written anew; every other file is
        // published, so every other file is read, listed with a check or not.
        if (entries[i] == ownEntry)
            continue;
        const fs::path file = FileOfEntry(productFolder, entries[i]);
        std::error_code error;
        if (fs::file_size(file, error) > static_cast<std::uintmax_t>(kMaxDownloadBytes) && !error)
            throw PublishError("cannot publish \"" + file.string() + "\": it is larger than the " +
                               std::to_string(kMaxDownloadBytes) + " bytes an installer accepts for one file");
        bool privateKey = false;
        FileCheck check = ReadFile(file, privateKey);
        if (privateKey && std::find(allowed.begin(), allowed.end(), entries[i]) == allowed.end())
            throw PublishError("refusing to publish \"" + productFolder.string() + "\": \"" + file.string() +
                               "\" holds a private key, which must never reach the web server; keep it outside "
                               "the product folder (a key the product must ship: --allow-key-file ENTRY)");
        if (IsManifestOwnEntry(NarrowString(entries[i]), productKey))
            continue;
        if (check.size == 0)
            empty += (empty.empty() ? "\"" : ", \"") + ShownEntry(entries[i]) + "\"";
        checks[i] = std::move(check);
    }
    // An installer takes an empty answer for a failed download, so an empty
    // file would stop every installation of the product.
    if (!empty.empty())
        throw PublishError("cannot publish the empty file(s) " + empty +
                           ": an installer takes an empty answer for a failed download and could never install "
                           "them; remove them or give them content");
    return checks;
}

std::string ManifestText(const std::vector<std::string>& entries, const std::vector<std::optional<FileCheck>>& checks)
{
    std::string text = "[UpdateFiles]\r\n";
    for (const std::string& entry : entries)
        text += entry + "\r\n";
    // After the file list, where installers that know nothing of it stop
    // reading; the entry comes last, so that any name stays as it is.
    text += std::string("[") + kFileChecksSection + "]\r\n";
    for (std::size_t i = 0; i < entries.size() && i < checks.size(); ++i) {
        if (checks[i])
            text += FileCheckLine(NarrowString(entries[i]), *checks[i]).Bytes() + "\r\n";
    }
    return text;
}

fs::path SignaturePath(const fs::path& productFolder, const std::string& key)
{
    return productFolder / kResourcesFolder / (ManifestFileName(key) + kSignatureSuffix);
}

std::string PublicationSection(const Publication& publication)
{
    std::string text = std::string("[") + kPublicationSection + "]\r\n" + kPublicationNumberKey +
                       std::to_string(publication.number) + "\r\n";
    if (publication.expires)
        text += kPublicationExpiresKey + ExpiryText(*publication.expires) + "\r\n";
    for (std::size_t i = 0; i < publication.retiredKeys.size(); ++i)
        text += (i == 0 ? kPublicationRetireKeysKey : ",") + publication.retiredKeys[i];
    if (!publication.retiredKeys.empty())
        text += "\r\n";
    return text;
}

fs::path PublishManifest(const fs::path& productFolder, const std::string& key, const std::string& signingKeyPem,
                         const PublicationOptions& options)
{
    if (options.keep < 1)
        throw PublishError("cannot keep " + std::to_string(options.keep) +
                           " publications in the store: give 1 or more, the new one included");
    const std::vector<std::string> entries = CollectEntries(productFolder, key, options.notice);
    const TDateTime now = options.now ? *options.now : SystemClock().UtcNow();
    Publication publication{PublicationNumber(now), std::nullopt};
    if (options.expiresDays) {
        if (*options.expiresDays < 1 || *options.expiresDays > kMaxExpiryDays)
            throw PublishError("cannot publish with an expiry of " + std::to_string(*options.expiresDays) +
                               " days: give 1 to " + std::to_string(kMaxExpiryDays));
        publication.expires = now + *options.expiresDays;
    }
    if (options.numberAfter)
        publication.number = NumberAfter(*options.numberAfter, publication.number);
    fs::path manifest = productFolder / kResourcesFolder / ManifestFileName(key);
    const std::optional<Publication> current = FoldersPublication(manifest);
    publication.number = NumberAfterTheFolders(manifest, current, publication.number);
    // The second after the last time a number can hold is no number at all:
    // installers read none from it.
    const std::optional<TDateTime> time = PublicationTime(publication.number);
    if (!time)
        throw PublishError("refusing to publish number " + std::to_string(publication.number) +
                           ": a publication number is the UTC time yyyymmddhhmmss, at most 99991231235959");
    // Installers refuse a number more than a day after their clocks.
    if (*time > now + 1.0 && !options.force)
        throw PublishError("refusing to publish number " + std::to_string(publication.number) +
                           ", more than a day after this machine's clock (" + std::to_string(PublicationNumber(now)) +
                           "): installers whose clocks are right refuse it until then; give --force to publish it "
                           "all the same");
    // A retired key stays retired: a publication that left it out would
    // bring it back for installers that install it afresh.
    if (current)
        publication.retiredKeys = current->retiredKeys;
    for (const std::string& fingerprint : options.retiredKeys) {
        if (!IsSha256Hex(fingerprint))
            throw PublishError("cannot retire the key of fingerprint \"" + fingerprint +
                               "\": a fingerprint is 64 lower-case hex digits");
        if (std::find(publication.retiredKeys.begin(), publication.retiredKeys.end(), fingerprint) ==
            publication.retiredKeys.end())
            publication.retiredKeys.push_back(fingerprint);
    }
    if (!signingKeyPem.empty() && !publication.retiredKeys.empty() &&
        std::find(publication.retiredKeys.begin(), publication.retiredKeys.end(),
                  PublicKeyFingerprint(PublicKeyOf(signingKeyPem))) != publication.retiredKeys.end())
        throw PublishError(
            "refusing to sign with a retired key: installers refuse what it signs; sign with the "
            "key that retires it (the backup key)");
    const std::vector<std::optional<FileCheck>> checks = CollectChecks(productFolder, entries, key,
                                                                       options.allowedKeyFiles);
    // The sections every publication has; the smaller ways go between them.
    const std::string head = ManifestText(entries, checks) + FileModesSection(productFolder, entries, key) +
                             StoreSection();
    const std::string tail = PublicationSection(publication);
    // Installers refuse a larger manifest, and with it every installation.
    if (head.size() + tail.size() > static_cast<std::size_t>(kMaxManifestBytes))
        throw PublishError("cannot publish \"" + productFolder.string() + "\": its manifest would take " +
                           std::to_string(head.size() + tail.size()) + " bytes, more than the " +
                           std::to_string(kMaxManifestBytes) +
                           " an installer accepts; publish fewer files or shorter names");
    // Checked as the installer checks it, before anything is written: a key
    // of another curve would sign what no installer accepts.
    if (!signingKeyPem.empty() &&
        !VerifySignature(PublicKeyOf(signingKeyPem), head + tail, SignMessage(signingKeyPem, head + tail)))
        throw PublishError("the signing key is not an ECDSA P-256 key, the only kind the installer accepts");
    // Every earlier publication checked before anything is written.
    std::vector<EarlierPublication> earlier;
    for (const fs::path& folder : options.previous)
        earlier.push_back(ReadEarlierPublication(folder, key));

    // The store first, complete before the manifest that names it: each
    // content once, then its smaller ways, then the publication's manifest.
    const fs::path store = StoreFolder(productFolder);
    std::vector<FileCheck> contents;
    std::unordered_map<std::string, bool> stored;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (checks[i] && stored.emplace(checks[i]->sha256, true).second) {
            StorePlainContent(store, FileOfEntry(productFolder, entries[i]), *checks[i]);
            contents.push_back(*checks[i]);
        }
    }
    const std::vector<PatchWanted> patches = PatchesWanted(entries, checks, earlier);
    MadeWays made = MakeSmallerWays(store, contents, patches, ReusableWays(manifest));
    RemoveStoreScratch(store);
    FitTheLimit(made, head.size() + tail.size(), earlier, options.notice);
    const std::string text = head + SmallerWaysSections(made.ways) + tail;
    std::string signature;
    if (!signingKeyPem.empty())
        signature = SignMessage(signingKeyPem, text);
    KeepPublication(store, publication.number, text, signature);

    std::error_code error;
    fs::create_directories(manifest.parent_path(), error);
    WriteFile(manifest, text);
    const fs::path signaturePath = SignaturePath(productFolder, key);
    if (!signature.empty()) {
        WriteFile(signaturePath, signature);
    } else if (fs::remove(signaturePath, error); error) {
        throw PublishError("cannot remove the signature of an earlier publication \"" + signaturePath.string() + "\"");
    }
    // What older publications named goes once it is no longer kept; a store
    // that cannot be read as it is is left alone, the publication done.
    try {
        const PruneOutcome pruned = PruneStore(store, publication.number, options.keep);
        if ((pruned.objects > 0 || pruned.publications > 0) && options.notice)
            options.notice("removed " + std::to_string(pruned.objects) + " object(s) and " +
                           std::to_string(pruned.publications) +
                           " publication(s) from the store, keeping what the last " + std::to_string(options.keep) +
                           " publication(s) name");
    } catch (const PublishError& refused) {
        if (options.notice)
            options.notice(refused.what());
    }
    return manifest;
}

}  // namespace installer
