#pragma once

#include "engine/downloader.h"
#include "engine/fetch_ways.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One file of the downloader on its way, and how one request for it ended;
// only the downloader's files include this.

namespace installer {

// How one request for a file ended and why, and whether the file is worth
// asking for once more from its first byte.
struct Downloader::Attempt {
    int result = 0;
    FailureReason reason{};
    bool retryFromZero = false;
};

// One file on its way: hashed in place, or requested and received into its
// part file, until DownloadFile takes it.
struct Downloader::Job {
    Job(ConcurrentTransfer& transfers, const NarrowString& address, const NarrowString& path, const FileCheck* given);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const FileCheck* Check() const { return check ? &*check : nullptr; }
    const FileCheck* PartCheck() const { return partCheck ? &*partCheck : nullptr; }

    ConcurrentTransfer& transfers_;
    // Its plain address on the first site, as DownloadFile names it.
    NarrowString url;
    // The address on the first site is below its server folder: the other
    // ways and sites follow from relative, the rest of it.
    bool onSites = false;
    NarrowString relative;
    FileWays ways{{}, SiteRanking()};
    // Its ways are chosen, as its first request is made.
    bool waysChosen = false;
    // The SHA-256 of another content found in its place (read since a
    // patch may be made from it); empty when none was read.
    std::string inPlaceSha256;
    // What the current way receives into its part: the target that the part
    // belongs to (the file's own; a patch's or copy's name beside it), the
    // size and hash it is checked against, the label a kept one is resumed
    // by.
    NarrowString partTarget;
    std::optional<FileCheck> partCheck;
    std::string partLabel;
    // Placed from a part kept whole, without a request.
    bool fromKeptWhole = false;
    NarrowString localPath;
    std::optional<FileCheck> check;
    TransferId id = 0;
    std::unique_ptr<BackgroundSha256> hash;
    std::unique_ptr<FileReceiver> receiver;
    // The first attempt, which may continue a kept part.
    bool mayResume = true;
    bool running = false;
    bool done = false;
    bool inPlace = false;
    // Being hashed in place on a thread of the checks.
    bool checking = false;
    // In flight, at some time of its life, while another transfer of the
    // downloader was.
    bool beside = false;
    // Refused beside others, or met a full disk while files were fetched
    // ahead: asked for again, alone, when taken.
    bool retryAlone = false;
    // Its retry alone follows a full disk: the files ahead let go of the
    // disk first.
    bool afterFullDisk = false;
    // Its current request is a retry alone after a refusal beside others.
    bool retriedAlone = false;
    // Dropped after a full disk met by another file: fetched only once it
    // is taken.
    bool deferred = false;
    int httpStatus = 0;
    Attempt attempt;
    // Log lines of its fetch, written when it is taken.
    std::vector<NarrowString> log;
    // The folders its part was the first to need, which it made, deepest
    // first: a file dropped before it is taken takes them away again when
    // they are empty.
    std::vector<FolderChain> foldersMade;
    // What receiving it raised (a file that cannot be created), raised when
    // it is taken, with its reason.
    std::exception_ptr error;
    FailureReason errorReason;
};

}  // namespace installer
