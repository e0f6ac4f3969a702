#pragma once

#include "engine/clock.h"
#include "engine/failure_reason.h"
#include "engine/file_fetcher.h"
#include "engine/file_system.h"
#include "engine/install_progress.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"

#include <cstdint>
#include <string>
#include <vector>

namespace installer {

// What an installation needs from its window: what it shows and what it does.
// Texts come as the window holds them (UTF-16); the installation converts
// them to its own code page. The files come through the FileFetcher that
// RunInstall is given.
class InstallHost {
public:
    virtual ~InstallHost() = default;

    virtual std::u16string DestinationText() const = 0;
    virtual std::u16string SiteAddressText() const = 0;
    // The product key of the build.
    virtual NarrowString ProductKey() const = 0;
    virtual bool RunAfterInstall() const = 0;

    virtual void ClearLog() = 0;
    virtual void AddLog(const NarrowString& message) = 0;
    // Lets the window handle the events that are waiting, then returns.
    virtual void ProcessMessages() = 0;
    // Told what the run will fetch once the manifest is accepted (the
    // downloader reports the rest); none by default.
    virtual InstallProgress* Progress() { return nullptr; }

    virtual void SetCancelCaption(const NarrowString& caption) = 0;
    // Opens a folder or starts a program with its default handler; no waiting.
    virtual void ShellOpen(const NarrowString& target) = 0;
    // Opens the folder that the window's destination text names, if it exists.
    virtual void OpenDestinationFolder() = 0;
    // Asks the program to end once control returns to the event loop.
    virtual void CloseWindow() = 0;
};

// How the build trusts the server.
struct InstallSettings {
    // The maker's public keys (PEM): the signing key's first, then backup
    // keys'. When there is any, the manifest must come with a valid
    // signature of one of them ("<key>.ini.sig" beside it) and give the size
    // and hash of every file it lists. A key retires only keys before it.
    std::vector<std::string> manifestPublicKeys;
    // The site is reached over https.
    bool https = false;
    // The mirrors' base URLs ("http(s)://host[:port][/prefix]", no '/' at
    // the end), in the order to try them after the site: each holds the
    // product under "<base>/Updates/<key>" as the site does
    // (MirrorServerFolder), and is trusted as the site is.
    std::vector<std::string> mirrorUrls;
};

// A mirror's server folder: "<base>/Updates/<key>".
NarrowString MirrorServerFolder(const std::string& baseUrl, const NarrowString& key);

// One click of the install button: creates the destination, fetches the
// manifest (from the site, else from the mirrors; see below) and every file
// it lists, logs each step, stops at the first
// failure, and at the end starts the product or opens the folder. A file the
// manifest lists as executable gets its executable bits once in place. The
// manifest takes the place of the one on disk only once it is known good: a
// signature that verifies when the build has a key, an [UpdateFiles] section
// of at least 2 entries, and well-formed sizes and hashes when it gives them.
// With a key, its publication must also be no older than the installed one's
// (whose kept signature "<key>.ini.sig" verifies with a key not retired, and
// whose number is at most a day after the clock's UTC time; number 0
// otherwise), dated at most a day after the clock's UTC time and not
// expired, and signed with a key that neither it nor an installed
// publication retires (a key retires only keys before it in the build's
// list); the signature is then kept beside the manifest, and the
// publications that retired keys the new one does not name are kept in
// "<key>.ini.retired", written before it. Files are announced to the fetcher
// (FetchAhead) ahead of the one being placed, in the manifest's order, up to
// one that names a target (or a folder of one) that an earlier announced file
// names too; they are still placed and logged one by one in that order, and
// the first failure drops the rest. Returns the reason of the failure that
// ended the run (the fetcher's own, for a file it could not fetch or write),
// kNone when it ran to its end. Errors of the platform (PlatformError) leave
// it unhandled, for the window to show.
//
// The manifest (and its signature) is asked for from the site, then from
// each mirror in order, until one is accepted. A site whose manifest came but
// was refused as possibly a cache's old copy (a signature that does not
// verify, an older or expired publication) is asked once more with a query
// no cache has seen ("?" and 16 random hex digits after both addresses)
// before the next site; a fetch that fails goes to the next site at once.
// When every site fails, the run fails with the first site's reason (that
// of its first answer), as a build without mirrors did before it asked
// again. Once accepted, the
// fetcher is told the sites (UseSites: the one the manifest came from first,
// then the others in order) and the store the manifest names; a manifest
// from a mirror is told to the host's progress (ServedByMirror).
FailureReason RunInstall(InstallHost& host, FileFetcher& fetcher, FileSystem& files,
                         const InstallSettings& settings = {}, const Clock& clock = SystemClock());

// What a check for updates found.
struct UpdateCheck {
    // Why the check could not tell; kNone when it could.
    FailureReason failure;
    // A listed file in place differs from the manifest's: another size or
    // SHA-256, missing, or listed without them.
    bool updateAvailable = false;
};

// Fetches and judges the manifest exactly as RunInstall does (the same
// sites and trust rules, against the installed publication) and compares each file it
// lists with the one in the destination, by size and SHA-256. Nothing is
// written: no folder, no part file, no manifest kept. A name that cannot be
// a file of the destination fails it with kBadName, as it fails a run.
UpdateCheck CheckForUpdate(InstallHost& host, FileFetcher& fetcher, const FileSystem& files,
                           const InstallSettings& settings = {}, const Clock& clock = SystemClock());

}  // namespace installer
