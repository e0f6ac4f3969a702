#pragma once

#include "engine/background_sha256.h"
#include "engine/failure_reason.h"
#include "engine/fetch_ways.h"
#include "engine/file_fetcher.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"
#include "engine/install_progress.h"
#include "engine/limits.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace installer {

class PlatformError;

// The address as it goes on the wire: its UTF-8 bytes, with spaces and bytes
// outside ASCII percent-encoded and everything else left as it is.
std::string EncodeAddress(const NarrowString& url);

struct DownloaderOptions {
    std::int64_t maxBytes = kMaxDownloadBytes;
    // Asked about every kPulseInterval while a transfer runs; false ends the
    // transfer as a broken one.
    std::function<bool()> pulse;
    // Told of the bytes that arrive, of a kept part resumed and of each file
    // placed or found unchanged by DownloadFile; none when nobody watches.
    InstallProgress* progress = nullptr;
    // With more than one site: a request with no answer within this time
    // fails, and its file goes on to the next site. With one site, only the
    // transfer's own time-outs hold.
    std::chrono::milliseconds firstAnswerTimeout{10000};
    // Told of each request that failed, whatever way or site it went to: the
    // address asked for and the server's status (0 when no answer came).
    std::function<void(const NarrowString& address, int httpStatus)> requestFailed{};
};

// Fetches one address into one local file. The previous content of the file
// survives every failure: the body is received beside it and put in its place
// only when complete and, when a check is given, of the listed size and
// SHA-256. With a check, a file already in place with that size and hash is
// not fetched again, and a transfer that breaks off is resumed by the next
// download of the same file.
//
// Files announced with FetchAhead are fetched while earlier ones are still
// awaited, up to the transfer's limit and as many as the process's limit of
// open files leaves room for, each into its own part file; each is
// put in place only when DownloadFile asks for it, in the order announced.
// A file that finds the disk full while others are fetched ahead is asked
// for once more, alone, after every file ahead has let go of the disk (its
// part, and a part kept for it, go); those and the rest of the run then come
// one at a time.
//
// Given sites (UseSites), each file goes through the ways of kWayOrder
// (fetch_ways.h) inside its own job, in flight or not: a patch from the file
// in place and the compressed copy when the store lists them
// (UseSmallerWays), the store's name and the plain path on a site, then the
// next site; 4 requests at most, one more for each smaller way the file
// has. A part kept from a transfer that broke off is the file's content
// whatever way it came by, and the next way goes on from it by range. A site
// that failed is tried last by every file after.
class Downloader : public FileFetcher {
public:
    using LogFunction = std::function<void(const NarrowString&)>;

    Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, DownloaderOptions options = {});
    ~Downloader() override;
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // True when the folder exists or could be created; otherwise false, with a
    // log line when one is wanted.
    bool EnsureDirectory(const NarrowString& folder, bool logWanted);

    // The sites the files to come may be fetched from and the store that
    // names their contents; a file's address on the first site gives its
    // path on every other. Sites that failed before are ranked anew.
    void UseSites(const std::vector<FetchSite>& sites, const NarrowString& storeFolder) override;

    // The patches, compressed copies and dictionary of the store, for the
    // files to come: fetches the dictionary now when one is listed (see
    // FileFetcher). A file in place of another content that a listed patch
    // starts from is patched; a file with a copy that can be decoded comes
    // as that copy; either is received into a part of its own, resumed by
    // range, decoded only when whole and of its listed size and hash, and
    // the result put in place only when of the file's size and hash.
    void UseSmallerWays(const StoreWays& ways) override;

    // -2: no transfer session; -1: the address could not be opened (no
    // connection, a refused scheme, a status other than 2xx), nothing on disk
    // touched; 0: empty arguments, an empty body, or a failure after the
    // answer began (broken, too large, partial content not asked for, not
    // the listed size or hash, a part that could not be opened since the
    // process has as many files open as it may); otherwise the size of the
    // file now in place. Throws PlatformError when the local file cannot be
    // created for another reason.
    // A file announced with FetchAhead, the first of those not yet asked for,
    // is taken from its transfer; any other is fetched now. Log lines and
    // the exception of an announced file come here, as if it were fetched now.
    int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check = nullptr) override;

    // Announces the file that DownloadFile will be asked for after those
    // announced before it, and begins fetching it (or hashing the file in
    // place); a file counts as in flight until DownloadFile has taken it.
    // False, with nothing done, when the transfer's limit of files, or that
    // of the process's open files, is in flight already.
    bool FetchAhead(const NarrowString& url, const NarrowString& localPath, const FileCheck* check = nullptr) override;

    // Forgets every announced file not taken yet: its transfer ends, nothing
    // of it is put in place, and what arrived of a checked file is kept
    // with its label for a later download (a complete part included); the
    // part of an unchecked file is removed.
    void DropAhead() override;

    // Body bytes received over all of the downloader's transfers so far,
    // those of files in flight ahead included.
    std::int64_t ReceivedBytes() const { return receivedBytes_; }

    // The body of a small answer, into memory only: the same results, with a
    // body larger than maxBytes refused (0).
    int DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body) override;

    // Writes content as the whole new content of a file, through its part
    // file. False when it could not be written, or opened for want of
    // descriptors; throws PlatformError when the file cannot be created.
    bool SaveFile(const NarrowString& localPath, const std::string& content) override;

    // Why the last DownloadFile, DownloadToMemory or SaveFile failed, also
    // when it raised PlatformError; kNone after one that succeeded.
    const FailureReason& LastFailure() const override { return lastFailure_; }

private:
    class FileReceiver;
    class OneAtATime;
    class InPlaceChecks;
    struct Attempt;
    struct Job;
    // Folders of one path, deepest first: beginnings of it, by their lengths.
    struct FolderChain {
        NarrowString path;
        std::vector<std::size_t> lengths;
    };
    // The folders of a path looked at one at a time before CountMissing
    // takes longer steps: more than a usual file needs made.
    static constexpr std::size_t kFoldersOneByOne = 8;

    // A job for one file, nothing of it begun.
    std::unique_ptr<Job> MakeJob(const NarrowString& url, const NarrowString& localPath, const FileCheck* check);
    // A job for one file, hashed in place or with its transfer begun.
    std::unique_ptr<Job> NewJob(const NarrowString& url, const NarrowString& localPath, const FileCheck* check);
    // Hashes the job's file in place or begins its transfer.
    void Begin(Job& job);
    // Begins a request for the job's file on its current way, continuing a
    // kept part if it may.
    void StartAttempt(Job& job);
    // The address of the job's current way.
    NarrowString WayAddress(const Job& job) const;
    // Chooses the ways the job's file has, as its first request is made.
    void ChooseWays(Job& job);
    // Sets what the job's current way receives into its part.
    void SetPart(Job& job);
    // The patch or copy that the job's current way asks for; none for the
    // store's and plain ways.
    const StoreObject* WayObject(const Job& job) const;
    // The bytes the job's current way asks for: a patch's or copy's size,
    // else the listed size.
    std::int64_t WireSize(const Job& job) const;
    // A patch or copy received whole and checked: decoded into the file's
    // part, the result checked. What the request came to then.
    Attempt DecodeObject(Job& job, const Attempt& received);
    // The dictionary of the store, fetched and checked; none when no site
    // gave it.
    void FetchDictionary();
    // Removes the parts of a patch or copy of the job's file that an earlier
    // run kept, once the file is in place.
    void ForgetObjectParts(const Job& job);
    // After a failed request of the job (its transfer's status, the
    // attempt's reason): the next way of kWayOrder is begun, when there is
    // one and the failure is one that another way may mend. True when so.
    bool FailOver(Job& job, TransferStatus status, const Attempt& attempt);
    // True when the job, refused beside others, goes on to another site
    // rather than being asked for again alone: its site failed for another
    // file meanwhile, and a site is left to it.
    bool SkipsRetryAlone(const Job& job) const;
    // What a job's transfer came to; a second attempt begins when it asks
    // for one.
    void OnEnded(Job& job, const TransferResult& got);
    // Takes the results of the checks in place: a file found changed is
    // asked for. current: the job being awaited, which is not among ahead_.
    void CollectChecks(Job* current);
    // Waits for the job's check in place, keeping the pulse.
    void AwaitCheck(Job& job);
    // Drives the transfers until the job is done.
    void WaitFor(Job& job);
    // Waits for the job, asks for it once more alone if it wants that, and
    // says what DownloadFile returns.
    int Take(Job& job);
    // Puts a done job's file in place and says what DownloadFile returns.
    int Place(Job& job);
    // Asks for the job's file again once nothing else is in flight beside
    // it, and waits for it.
    void RetryAlone(Job& job);
    // A job that found the disk full (why) while other files were fetched
    // or held ahead is to be asked for again, alone, once they have let go
    // of the disk; the rest of the run goes one file at a time. True when
    // so.
    bool RetryAfterFullDisk(Job& job, const PlatformDetail& why);
    // Every file announced and not taken lets go of the disk: its transfer
    // ends, its part goes, and so does a part an earlier run kept for it.
    // Each is fetched again only when it is taken.
    void DeferAhead();
    // Hands a finished job's hash back for the next job.
    void Recycle(std::unique_ptr<Job> job);
    Job* FindJob(TransferId id, Job& current);
    // True when a transfer other than the job's is in flight.
    bool OthersRunning(const Job& job) const;
    // Notes, as the job's transfer begins, that it and every other in flight
    // were in flight side by side.
    void NoteBeside(Job& job);
    // True when a file other than the job's is being taken or is fetched
    // ahead (not deferred).
    bool OthersFetched(const Job& job) const;
    // The only place that counts body bytes received, over every transfer in
    // flight; the progress hears of them.
    void CountReceived(std::size_t bytes);
    // Tells the options' requestFailed of a request that failed.
    void RequestFailed(const NarrowString& address, int httpStatus) const
    {
        if (options_.requestFailed)
            options_.requestFailed(address, httpStatus);
    }
    // The only place a file is known placed or found unchanged, as
    // DownloadFile takes it; the progress hears of it.
    void Placed(std::int64_t size, bool unchanged);

    // Adds the file's bytes to hash.
    bool HashFile(const NarrowString& path, BackgroundSha256& hash);
    // log: where the lines of a job go, to be logged when it is taken;
    // nullptr logs them now.
    std::unique_ptr<OutputFile> OpenTarget(const NarrowString& localPath, bool continueKept,
                                           std::vector<NarrowString>* log);
    bool MakeFolder(const NarrowString& folder, std::vector<NarrowString>* log);
    // The folders of a local path that do not exist yet, deepest first.
    FolderChain MissingFolders(const NarrowString& localPath) const;
    // How many of a chain's folders, deepest first, do not exist.
    std::size_t CountMissing(const FolderChain& chain) const;
    // Opens a job's part, OpenTarget's way, and notes the folders it made.
    std::unique_ptr<OutputFile> OpenPart(Job& job, bool continueKept);
    // Puts a file's new content in place: false when it could not be
    // written (with the reason in lastFailure_).
    bool Commit(OutputFile& file);
    // Records why a file could not be created or replaced, then raises the
    // PlatformError being handled on.
    [[noreturn]] void RaiseCannotCreate(const PlatformError& error, bool folderMade);

    HttpTransfer& http_;
    FileSystem& files_;
    LogFunction addLog_;
    DownloaderOptions options_;
    NarrowString folderKnownToExist_;
    FailureReason lastFailure_;
    std::int64_t receivedBytes_ = 0;
    // The transfer's own concurrent GETs, or one GET at a time through Get.
    std::unique_ptr<OneAtATime> oneAtATime_;
    ConcurrentTransfer* transfers_ = nullptr;
    std::unique_ptr<InPlaceChecks> checks_;
    // Files in flight at most: lowered to 1 once a server refused a
    // connection that another transfer held open beside it, or the disk was
    // found full with files fetched ahead.
    int ownLimit_ = 0;
    // The limit came from a refusal beside others only: lifted again when a
    // file refused so is refused alone too and goes to another site (the
    // site was down, not at its limit of connections).
    bool limitForRefusal_ = false;
    // Files in flight at most within the process's limit of open files, as
    // it stood when none of the downloader's were in flight; 0: no limit.
    int descriptorLimit_ = 0;
    TransferId lastId_ = 0;
    // UseSites's sites (none: each file comes from the address it is given
    // only), its store, and the order the files try the sites in.
    std::vector<FetchSite> sites_;
    NarrowString storeFolder_;
    SiteRanking ranking_;
    // UseSmallerWays's ways, the contents that have patches, and the
    // dictionary's bytes once fetched.
    StoreWays smallerWays_;
    std::unordered_set<std::string> patched_;
    std::optional<std::string> dictionary_;
    // The announced files not taken yet, in order.
    std::deque<std::unique_ptr<Job>> ahead_;
    // The job DownloadFile is taking, no longer among ahead_.
    Job* current_ = nullptr;
    // The hashes of finished jobs, kept for the run: their threads and
    // buffers are made once.
    // Hashes of finished files, each with its buffers and thread, for the
    // files to come; at most kSpareHashes.
    static constexpr std::size_t kSpareHashes = 8;
    std::vector<std::unique_ptr<BackgroundSha256>> spareHashes_;
};

}  // namespace installer
