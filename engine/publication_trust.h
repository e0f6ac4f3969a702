#pragma once

#include "engine/date_time.h"
#include "engine/failure_reason.h"
#include "engine/file_system.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// How a keyed build trusts a publication: the installed one's number, the
// signature kept beside the manifest, and the keys that publications retired.

// Where the manifest's signature is kept, for a later run to trust the
// installed manifest's number.
NarrowString KeptSignaturePath(const NarrowString& manifestPath);

// Where the signature is written before the manifest, so that a run broken
// off between the writes never leaves a manifest without its signature.
NarrowString SignatureFirstCopyPath(const NarrowString& manifestPath);

// Where the publications that retired keys are kept, once a later manifest
// was installed over one that retired a key: each with its signature,
// which vouches for it as it does for the manifest, so that nothing but a
// key's own publication can retire a key and a later publication that does
// not name a retired key cannot bring it back.
NarrowString RetirementsPath(const NarrowString& manifestPath);

// Where the manifest installed before the one being installed is kept, and
// its signature, until a run ends OK.
NarrowString PreviousManifestPath(const NarrowString& manifestPath);
NarrowString PreviousSignaturePath(const NarrowString& manifestPath);

// The build's keys in the build's order, the signing key first, backup keys
// after it, with their fingerprints.
class KeyRing {
public:
    // keys: outlives the ring.
    explicit KeyRing(const std::vector<std::string>& keys);

    std::size_t Count() const { return keys_.size(); }
    // A build without keys trusts the server as it is.
    bool Empty() const { return keys_.empty(); }

    // The place of the first key that the signature of text verifies with.
    std::optional<std::size_t> Signer(const std::string& text, const std::string& signature) const;

    // The build's keys that the publication names to retire, by their
    // places; a key of another build means nothing to this one.
    std::vector<std::size_t> Retired(const Publication& publication) const;

    // True when the signer's publication names none of the build's keys at
    // its place or after it: a key retires only keys before it, so that the
    // backup key, kept offline, retires the signing key, and a thief of the
    // signing key cannot retire the backup key.
    bool MayRetire(const Publication& publication, std::size_t signer) const;

private:
    const std::vector<std::string>& keys_;
    std::vector<std::string> fingerprints_;
};

// A manifest's text with a signature of it, and the build's keys that it
// retires, as flags by their places.
struct SignedText {
    std::string text;
    std::string signature;
    std::vector<bool> retires{};
};

// What the installed files tell a keyed run.
struct Installed {
    // The installed manifest with its kept signature, when one verifies.
    std::optional<SignedText> manifest;
    std::optional<std::size_t> signer;
    std::uint64_t number = 0;
    // The kept publications that retired keys, as the file holds them.
    std::vector<SignedText> retirements;
    std::string retirementsFile;
    // The keys retired by the installed manifest and the kept publications.
    std::vector<bool> retired;
};

// Reads the installed manifest, its kept signature (or the first copy, when a
// run broke off before the kept one was written) and the kept publications.
Installed ReadInstalled(const FileSystem& files, const NarrowString& manifestPath, const KeyRing& keys);

// The kept previous manifest with its signature, when the signature verifies
// with one of the keys; without keys, the kept previous manifest as it is.
std::optional<SignedText> ReadPrevious(const FileSystem& files, const NarrowString& manifestPath, const KeyRing& keys);

// The installed manifest's text, when there is one of at most
// kMaxManifestBytes.
std::optional<std::string> ReadInstalledText(const FileSystem& files, const NarrowString& manifestPath);

// Why a verified manifest's publication is not to be installed over the
// installed one; kNone when it is. An equal number installs again (a repair).
// The installed number counts only while the key that signed it is not
// retired and it is no more than a day after the clock. retirements: set to
// the file of kept publications to write before the manifest, when it
// changes.
FailureCategory JudgePublication(const KeyRing& keys, const std::string& text, std::size_t signer,
                                 const Installed& installed, TDateTime utcNow, std::optional<std::string>& retirements);

}  // namespace installer
