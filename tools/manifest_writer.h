#pragma once

#include "engine/manifest.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace installer {

// A product folder that cannot be published as it is.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files are read in pieces of this size: a large file is never held whole.
inline constexpr std::size_t kReadPiece = std::size_t{1024} * 1024;

// The entries that publish the files of productFolder: every regular file as
// a relative path with '\' between folders, in the installer's code page, the
// manifest's own entry first (the key converted like every name), the rest in
// byte order. The manifest's signature is not listed: it is made from the
// manifest. Throws PublishError for a name the installer would read as
// something else (a character the code page lacks, a backslash, a line break
// or NUL, a line that begins with '['), for a name Windows cannot hold
// (IsWindowsName), for two names that Windows takes for one file or folder
// (naming both), for files that installers skip since their entries begin
// with the manifest's own (Resources\<key>.ini.bak), and for a folder that
// holds no file besides the manifest. The content store's folder (.store) at
// the folder's root is not listed; another name that Windows takes for it
// (.STORE, a file .store) is refused. A symbolic link to a file inside the
// folder is published under the link's name, with the file's content; a link
// to a folder inside it is skipped, and notice told; links that lead out of
// the folder or to nothing are refused, naming them all.
using Notice = std::function<void(const std::string& message)>;
std::vector<std::string> CollectEntries(const std::filesystem::path& productFolder, const std::string& key,
                                        const Notice& notice = {});

// The file an entry (code-page text, '\\' between folders) names under folder.
std::filesystem::path FileOfEntry(const std::filesystem::path& folder, const std::string& entry);

// The size and SHA-256 of each entry, in the order of entries, each file read
// once; none for the manifest's own entries, which the installer never
// fetches. Throws PublishError for a file that cannot be read, for a file
// that holds a private key (IsPrivateKeyBlock, IsPrivateKeyFile: it would go
// to the web server with the rest) unless allowedKeyFiles names it ('/'
// between folders; each must be in the folder), and for empty files to
// fetch, naming them all: no installer can install an empty file.
std::vector<std::optional<FileCheck>> CollectChecks(const std::filesystem::path& productFolder,
                                                    const std::vector<std::string>& entries, const std::string& key,
                                                    const std::vector<std::string>& allowedKeyFiles = {});

// The manifest text in the installer's code page: the UpdateFiles section
// holding the entries, then the UpdateFileHashes section with the line of
// every entry that has a check; lines ended by CR LF.
std::string ManifestText(const std::vector<std::string>& entries, const std::vector<std::optional<FileCheck>>& checks);

// Where the signature of the manifest lies: <productFolder>/Resources/<key>.ini.sig.
std::filesystem::path SignaturePath(const std::filesystem::path& productFolder, const std::string& key);

// How many publications the content store keeps unless told otherwise.
inline constexpr int kDefaultKeep = 3;

// How a publication is dated and kept.
struct PublicationOptions {
    // The publication expires this many days after it is made; never when none.
    std::optional<int> expiresDays;
    // The UTC time of publishing; the system's clock when none.
    std::optional<TDateTime> now;
    // Files published although they hold a private key (CollectChecks).
    std::vector<std::string> allowedKeyFiles{};
    // Told what is left out without refusing (CollectEntries).
    Notice notice{};
    // The number is above this one (one that installers hold: a user's, or
    // a thief's), however far behind it the clock is.
    std::optional<std::uint64_t> numberAfter{};
    // A number more than a day after the clock is published all the same.
    bool force = false;
    // The fingerprints (PublicKeyFingerprint) of keys to retire, besides
    // those the folder's manifest retires already.
    std::vector<std::string> retiredKeys{};
    // The publications whose objects the store keeps, the new one included.
    int keep = kDefaultKeep;
    // Earlier publications as served, each a product folder with its
    // manifest: patches are made from their contents to the changed files.
    std::vector<std::filesystem::path> previous{};
};

// The largest --expires the tool takes, about a hundred years.
inline constexpr int kMaxExpiryDays = 36500;

// The Publication section, the manifest's last: the number of the time of
// publishing, when asked for the time it expires, and the retired keys when
// there are any; lines ended by CR LF.
std::string PublicationSection(const Publication& publication);

// Writes <productFolder>/Resources/<key>.ini, numbered with the time of
// publishing (or the second after numberAfter, when that is later), and
// returns its path. The keys the folder's manifest retires stay retired, and
// those of options are added. With a signing key (PEM), also writes its
// signature; without one, removes a signature left by an earlier
// publication, which no longer matches. Throws PublishError, writing
// nothing, when the folder's manifest holds a later publication number (or
// a Publication section that cannot be read): installers that have it would
// refuse the new one; when the number would be more than a day after the
// clock, unless forced: installers refuse it until their clocks are that
// far; when the number would be past the last one installers read
// (99991231235959); when the signing key is one of the retired keys; when
// the manifest would be larger than installers accept (kMaxManifestBytes);
// and for a keep below 1.
// Before the manifest, every listed content and the manifest itself (with
// its signature) go into the content store (tools/content_store.h), which
// the manifest names in its UpdateStore section; after it, the store is
// pruned to what the last options.keep publications name (a store that
// cannot be pruned safely is left as it is, and notice told why).
std::filesystem::path PublishManifest(const std::filesystem::path& productFolder, const std::string& key,
                                      const std::string& signingKeyPem = {}, const PublicationOptions& options = {});

}  // namespace installer
