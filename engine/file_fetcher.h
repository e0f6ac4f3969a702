#pragma once

#include "engine/failure_reason.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"

#include <cstdint>
#include <string>
#include <vector>

namespace installer {

// A server folder ("<base>/Updates/<key>") that a run may fetch from.
struct FetchSite {
    NarrowString serverFolder;
    // A mirror (MIRROR_URLS), not the site the window names.
    bool mirror = false;
};

// What an installation fetches and writes through: the Downloader, or a
// test's stand-in for a part of it.
class FileFetcher {
public:
    virtual ~FileFetcher() = default;

    // The sites the run's files may come from, in the order to try them,
    // and the content store the accepted manifest names (empty: none). The
    // address a file is announced or asked for with is its plain address on
    // the first site; the others follow from it by the order of ways. A
    // fetcher that knows only the address it is given ignores them.
    virtual void UseSites(const std::vector<FetchSite>& /*sites*/, const NarrowString& /*storeFolder*/) {}

    // The smaller ways to the run's contents that the accepted manifest
    // lists (ManifestReader::Ways(): patches from an earlier content,
    // compressed copies, the dictionary the copies may need; none without a
    // store). Called by the workflow once, right after UseSites and before
    // any file is announced or asked for; the fetcher keeps its own copy.
    // A fetcher that uses them fetches the dictionary now, from the store on
    // the sites in their order, and checks it like a file; one that cannot
    // get it fetches no copy made with it. Any way that fails falls back to
    // the next: a fetcher that knows nothing of them ignores them.
    virtual void UseSmallerWays(const StoreWays& /*ways*/) {}

    // -2, -1, 0 (failures) or the size of the file in place; with a check,
    // only a file of the listed size and hash is put in place.
    virtual int DownloadFile(const NarrowString& url, const NarrowString& localPath,
                             const FileCheck* check = nullptr) = 0;
    // Announces the file that DownloadFile will be asked for after the ones
    // announced before it, so that it may be fetched now. False when no more
    // files are taken ahead for now.
    virtual bool FetchAhead(const NarrowString& url, const NarrowString& localPath,
                            const FileCheck* check = nullptr) = 0;
    // Forgets every announced file that DownloadFile has not asked for: none
    // of them is put in place.
    virtual void DropAhead() = 0;
    // The same for a small answer kept in memory; a body above maxBytes is 0.
    virtual int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) = 0;
    // Writes content as the file's whole new content; false when it could
    // not be written, PlatformError when the file cannot be created.
    virtual bool SaveFile(const NarrowString& localPath, const std::string& content) = 0;
    // Why the last DownloadFile, DownloadToMemory or SaveFile failed, also
    // when it raised PlatformError; kNone after one that succeeded.
    virtual const FailureReason& LastFailure() const = 0;

protected:
    FileFetcher() = default;
    FileFetcher(const FileFetcher&) = default;
    FileFetcher& operator=(const FileFetcher&) = default;
};

}  // namespace installer
