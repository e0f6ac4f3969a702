#include "engine/downloader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/path.h"
#include "engine/sha256.h"
#include "engine/transfer_rules.h"

namespace installer {

namespace {

// Names the size and hash that a kept part was received for.
std::string ResumeLabel(const FileCheck& check) { return std::to_string(check.size) + " " + check.sha256; }

bool Pulse(const std::function<bool()>& pulse) { return !pulse || pulse(); }

// What a file in flight may hold open at once: its part file and a
// connection of its own (shared over HTTP/2, but counted).
constexpr std::int64_t kDescriptorsPerFile = 2;
// Left for everything else: files in place hashed ahead, labels of kept
// parts, the window's own.
constexpr std::int64_t kDescriptorsSpared = 16;

// The folders of a path looked at one at a time before CountMissing takes
// longer steps: more than a usual file needs made.
constexpr std::size_t kFoldersOneByOne = 8;

// Files in flight at most with left descriptors still free; 0: no limit.
int FilesWithin(const std::optional<std::int64_t>& left)
{
    if (!left)
        return 0;
    const std::int64_t files = (*left - kDescriptorsSpared) / kDescriptorsPerFile;
    return static_cast<int>(std::clamp<std::int64_t>(files, 1, std::numeric_limits<int>::max()));
}

// A receiver that keeps why it refused an answer.
class ExplainingReceiver : public TransferReceiver {
public:
    // Why a transfer that did not complete ended: the receiver's reason when
    // it refused the answer, else the transfer's own; from a transfer that
    // tells none, what its status and the server's say.
    FailureReason Explain(const TransferResult& got) const
    {
        if (refusal_ != FailureCategory::kNone)
            return FileFailure(refusal_, fileError_, got.httpStatus);
        if (got.failure != FailureCategory::kNone)
            return {got.failure, got.httpStatus, got.detail};
        if (got.status == TransferStatus::kNoSession)
            return {FailureCategory::kNoSession};
        if (got.httpStatus != 0 && !IsSuccess(got.httpStatus))
            return {FailureCategory::kServerStatus, got.httpStatus};
        return {FailureCategory::kUnknown, got.httpStatus};
    }

protected:
    // Refuses the answer for this reason: returns false.
    bool Refuse(FailureCategory reason, PlatformDetail fileError = {})
    {
        refusal_ = reason;
        fileError_ = std::move(fileError);
        return false;
    }

private:
    FailureCategory refusal_ = FailureCategory::kNone;
    PlatformDetail fileError_;
};

// Keeps a small answer in memory.
class MemoryReceiver : public ExplainingReceiver {
public:
    MemoryReceiver(std::string& body, std::int64_t maxBytes, const std::function<bool()>& pulse)
        : body_(body), maxBytes_(maxBytes), pulse_(pulse)
    {
    }

    bool Begin(const TransferHead& head) override
    {
        // Partial content was not asked for; a body announced too large is
        // refused before any of it is kept.
        if (head.status == 206)
            return Refuse(FailureCategory::kUnexpectedAnswer);
        if (head.contentLength > maxBytes_)
            return Refuse(FailureCategory::kTooLarge);
        // Room for the announced body at once: a growing copy would hold
        // up to twice as much, and half of it twice over while it grows.
        if (head.contentLength > 0)
            body_.reserve(static_cast<std::size_t>(head.contentLength));
        return true;
    }

    bool Body(std::string_view piece) override
    {
        if (static_cast<std::int64_t>(piece.size()) > maxBytes_ - static_cast<std::int64_t>(body_.size()))
            return Refuse(FailureCategory::kTooLarge);
        body_.append(piece);
        return true;
    }

    bool KeepGoing() override { return Pulse(pulse_); }

private:
    std::string& body_;
    std::int64_t maxBytes_;
    const std::function<bool()>& pulse_;
};

}  // namespace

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
    Job(ConcurrentTransfer& transfers, const NarrowString& address, const NarrowString& path, const FileCheck* given)
        : transfers_(transfers), url(address), localPath(path)
    {
        if (given)
            check = *given;
    }
    ~Job()
    {
        // A running transfer lets go of the receiver before it goes.
        if (running)
            transfers_.Abort(id);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const FileCheck* Check() const { return check ? &*check : nullptr; }

    ConcurrentTransfer& transfers_;
    NarrowString url;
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

// Runs the GETs of a transfer that has no concurrent ones through Get, one
// at a time, each when its result is awaited: the requests on the wire are
// those of files fetched one after the other.
class Downloader::OneAtATime : public ConcurrentTransfer {
public:
    explicit OneAtATime(HttpTransfer& http) : http_(http) {}

    int Limit(std::string_view) const override { return 1; }

    void Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver) override
    {
        waiting_.push_back({id, request, &receiver});
    }

    std::optional<EndedTransfer> Next() override
    {
        if (waiting_.empty())
            return std::nullopt;
        const Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        return EndedTransfer{next.id, http_.Get(next.request, *next.receiver)};
    }

    void Abort(TransferId id) override
    {
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [id](const Waiting& waiting) { return waiting.id == id; }),
                       waiting_.end());
    }

private:
    struct Waiting {
        TransferId id;
        TransferRequest request;
        TransferReceiver* receiver;
    };
    HttpTransfer& http_;
    std::deque<Waiting> waiting_;
};

// Hashes files in place ahead of the file being placed, on threads of their
// own, so that many large unchanged files are checked side by side with each
// other and with the transfers. The files are read through the file system
// on those threads; a result is collected by the downloader's thread.
class Downloader::InPlaceChecks {
public:
    explicit InPlaceChecks(const FileSystem& files) : files_(files) {}
    ~InPlaceChecks()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            waiting_.clear();
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    InPlaceChecks(const InPlaceChecks&) = delete;
    InPlaceChecks& operator=(const InPlaceChecks&) = delete;

    void Submit(TransferId id, const NarrowString& path, const FileCheck& check)
    {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back({id, path, check});
            if (threads_.size() < kThreads && threads_.size() < waiting_.size() + busy_)
                threads_.emplace_back([this] { Work(); });
        }
        changed_.notify_all();
    }

    // A check no longer wanted is dropped if it has not begun; the result of
    // one that has is of a job that no longer exists, and goes unread.
    void Forget(TransferId id)
    {
        const std::lock_guard lock(mutex_);
        waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                      [id](const Waiting& waiting) { return waiting.id == id; }),
                       waiting_.end());
    }

    // The results so far: each file's id and whether it is in place.
    std::vector<std::pair<TransferId, bool>> Take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(results_, {});
    }

    // Waits up to timeout for a result.
    void Await(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return !results_.empty(); });
    }

private:
    static constexpr std::size_t kThreads = 4;

    struct Waiting {
        TransferId id;
        NarrowString path;
        FileCheck check;
    };

    void Work()
    {
        Sha256 hash;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
            if (stop_)
                return;
            const Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            ++busy_;
            lock.unlock();
            hash.Reset();
            const bool read = files_.ReadInPieces(next.path, [&](std::string_view piece) {
                hash.Update(piece);
                return !stop_.load();
            });
            const bool inPlace = read && hash.HexDigest() == next.check.sha256;
            lock.lock();
            --busy_;
            results_.emplace_back(next.id, inPlace);
            changed_.notify_all();
        }
    }

    const FileSystem& files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;
    std::vector<std::pair<TransferId, bool>> results_;
    std::size_t busy_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Receives one answer into the target's part file, hashing as it goes when
// the file has a check. Never throws: what receiving raises is kept in the
// job.
class Downloader::FileReceiver : public ExplainingReceiver {
public:
    FileReceiver(Downloader& owner, Job& job, std::int64_t resumeFrom)
        : owner_(owner), job_(job), check_(job.Check()), resumeFrom_(resumeFrom)
    {
    }

    bool Begin(const TransferHead& head) override
    {
        try {
            return Accept(head);
        } catch (...) {
            Raised();
            return Refuse(FailureCategory::kCancelled);
        }
    }

    bool Body(std::string_view piece) override
    {
        owner_.CountReceived(piece.size());
        toldProgress_ += piece.size();
        const std::int64_t size = file_->Size() + static_cast<std::int64_t>(piece.size());
        if (check_ && size > check_->size) {
            // The answer runs past the file's end: none of its bytes can be
            // trusted, and a range that ran past asks for the whole file.
            overran_ = true;
            wrongRange_ = resumeFrom_ > 0;
            return Refuse(FailureCategory::kCheckMismatch);
        }
        if (size > owner_.options_.maxBytes)
            return Refuse(FailureCategory::kTooLarge);
        if (!file_->Write(piece.data(), piece.size()))
            return Refuse(FailureCategory::kWriteFailed, file_->LastError());
        if (check_)
            job_.hash->Update(piece);
        return true;
    }

    bool KeepGoing() override
    {
        try {
            return Pulse(owner_.options_.pulse);
        } catch (...) {
            Raised();
            return false;
        }
    }

    // Opens the part of an answer without a body, or a kept part complete
    // already; false when that raised.
    bool OpenNow(bool continueKept)
    {
        try {
            file_ = owner_.OpenPart(job_, continueKept);
            return true;
        } catch (...) {
            Raised();
            return false;
        }
    }

    // After a broken transfer: what arrived of a checked file is kept for
    // the next download to resume, only when every byte of it came in an
    // answer that kept to its range; otherwise the part goes.
    void KeepWhatArrived()
    {
        if (file_ && check_ && !wrongRange_ && !overran_ && file_->Size() > 0 && file_->Size() < check_->size)
            file_->KeepForResume(ResumeLabel(*check_));
    }

    // A checked file received whole and found right, but not to be put in
    // place: kept with its label, for the next download to place.
    void KeepComplete()
    {
        if (file_ && check_)
            file_->KeepForResume(ResumeLabel(*check_));
    }

    std::int64_t resumedFrom() const { return resumeFrom_; }
    // What the progress heard of this answer: the kept part it went on from
    // and the bytes that arrived.
    std::uint64_t toldProgress() const { return toldProgress_; }
    // A kept part that is the whole file, told to the progress as resumed
    // at its full size.
    void ResumedWhole(std::uint64_t size)
    {
        if (owner_.options_.progress) {
            owner_.options_.progress->PartResumed(size);
            toldProgress_ += size;
        }
    }
    bool wrongRange() const { return wrongRange_; }
    std::unique_ptr<OutputFile>& file() { return file_; }

private:
    bool Accept(const TransferHead& head)
    {
        if (head.status == 206) {
            // Partial content is only ever the rest of a kept part, announced
            // as that rest, to its end.
            if (resumeFrom_ == 0)
                return Refuse(FailureCategory::kUnexpectedAnswer);
            if (head.rangeStart != resumeFrom_ || (check_ && head.rangeTotal != check_->size) ||
                (check_ && head.contentLength >= 0 && head.contentLength != check_->size - resumeFrom_)) {
                wrongRange_ = true;
                return Refuse(FailureCategory::kUnexpectedAnswer);
            }
        } else if (resumeFrom_ > 0) {
            // The range was ignored: the whole file follows.
            resumeFrom_ = 0;
            job_.hash->Reset();
        }
        if (head.contentLength > owner_.options_.maxBytes - resumeFrom_)
            return Refuse(FailureCategory::kTooLarge);
        file_ = owner_.OpenPart(job_, resumeFrom_ > 0);
        if (file_->Size() != resumeFrom_) {
            wrongRange_ = true;
            return Refuse(FailureCategory::kUnexpectedAnswer);
        }
        if (resumeFrom_ > 0 && owner_.options_.progress) {
            owner_.options_.progress->PartResumed(static_cast<std::uint64_t>(resumeFrom_));
            toldProgress_ += static_cast<std::uint64_t>(resumeFrom_);
        }
        return true;
    }

    void Raised()
    {
        job_.error = std::current_exception();
        job_.errorReason = owner_.lastFailure_;
    }

    Downloader& owner_;
    Job& job_;
    const FileCheck* check_;
    std::int64_t resumeFrom_;
    bool wrongRange_ = false;
    bool overran_ = false;
    std::uint64_t toldProgress_ = 0;
    std::unique_ptr<OutputFile> file_;
};

std::string EncodeAddress(const NarrowString& url)
{
    return PercentEncodedUtf8(url, [](unsigned char byte) { return byte != ' ' && byte < 0x80; });
}

Downloader::Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, DownloaderOptions options)
    : http_(http), files_(files), addLog_(std::move(addLog)), options_(std::move(options)),
      oneAtATime_(std::make_unique<OneAtATime>(http)), transfers_(http.Concurrent()),
      checks_(std::make_unique<InPlaceChecks>(files))
{
    if (!transfers_)
        transfers_ = oneAtATime_.get();
}

Downloader::~Downloader()
{
    // Every job lets go of its transfer while the transfers still exist.
    ahead_.clear();
}

bool Downloader::EnsureDirectory(const NarrowString& folder, bool logWanted)
{
    if (files_.DirectoryExists(folder))
        return true;
    files_.ForceDirectories(folder);
    if (files_.DirectoryExists(folder))
        return true;
    if (logWanted && addLog_)
        addLog_(Ansi("Не могу создать директорию - ") + folder);
    return false;
}

bool Downloader::MakeFolder(const NarrowString& folder, std::vector<NarrowString>* log)
{
    if (!log)
        return EnsureDirectory(folder, true);
    if (EnsureDirectory(folder, false))
        return true;
    log->push_back(Ansi("Не могу создать директорию - ") + folder);
    return false;
}

// Runs once the answer is known to be a success, never before: a failed
// address leaves the disk untouched.
std::unique_ptr<OutputFile> Downloader::OpenTarget(const NarrowString& localPath, bool continueKept,
                                                   std::vector<NarrowString>* log)
{
    const NarrowString folder = ExtractFileFolder(localPath);
    // A bare file name lies in the current folder, which exists; the folder
    // of the previous file is not looked at again.
    const bool known = folder.IsEmpty() || folder == folderKnownToExist_;
    bool folderMade = known;
    try {
        if (!known && MakeFolder(folder, log)) {
            folderKnownToExist_ = folder;
            folderMade = true;
        }
        try {
            return files_.CreateFile(localPath, continueKept);
        } catch (const PlatformError&) {
            if (!known || folder.IsEmpty())
                throw;
        }
        // The folder that existed a file ago may have gone since.
        folderKnownToExist_ = NarrowString();
        folderMade = MakeFolder(folder, log);
        return files_.CreateFile(localPath, continueKept);
    } catch (const PlatformError& error) {
        RaiseCannotCreate(error, folderMade);
    }
}

Downloader::FolderChain Downloader::MissingFolders(const NarrowString& localPath) const
{
    FolderChain chain{localPath, FolderLengths(localPath.Bytes())};
    if (chain.lengths.empty() ||
        std::string_view(localPath.Bytes()).substr(0, chain.lengths.front()) == folderKnownToExist_.Bytes())
        return {};
    chain.lengths.resize(CountMissing(chain));
    return chain;
}

std::size_t Downloader::CountMissing(const FolderChain& chain) const
{
    // A folder exists only where its own folder does: the missing ones come
    // first. The usual few are looked at one by one from the deepest; beyond
    // them the steps double and the first that exists is sought between the
    // last two, so that a path of a hundred thousand folders costs a few
    // dozen looks rather than one for each folder of it.
    const auto exists = [&](std::size_t level) {
        return files_.DirectoryExists(NarrowString(chain.path.Bytes().substr(0, chain.lengths[level])));
    };
    std::size_t missing = 0;
    std::size_t found = chain.lengths.size();
    for (std::size_t step = 1; missing < found;) {
        const std::size_t level = std::min(missing + step, found) - 1;
        if (exists(level)) {
            found = level;
            break;
        }
        missing = level + 1;
        if (missing >= kFoldersOneByOne)
            step *= 2;
    }
    while (missing < found) {
        const std::size_t level = missing + (found - missing) / 2;
        if (exists(level))
            found = level;
        else
            missing = level + 1;
    }
    return missing;
}

std::unique_ptr<OutputFile> Downloader::OpenPart(Job& job, bool continueKept)
{
    FolderChain missing = MissingFolders(job.localPath);
    std::unique_ptr<OutputFile> file = OpenTarget(job.localPath, continueKept, &job.log);
    if (!missing.lengths.empty())
        job.foldersMade.push_back(std::move(missing));
    return file;
}

bool Downloader::Commit(OutputFile& file)
{
    try {
        return file.Commit();
    } catch (const PlatformError& error) {
        RaiseCannotCreate(error, true);
    }
}

void Downloader::RaiseCannotCreate(const PlatformError& error, bool folderMade)
{
    FailureCategory category = folderMade ? FailureCategory::kCannotCreate : FailureCategory::kFolderNotMade;
    if (IsTooManyOpenFiles(error.Detail()))
        category = FailureCategory::kTooManyOpenFiles;
    lastFailure_ = FileFailure(category, error.Detail());
    throw;
}

bool Downloader::HashFile(const NarrowString& path, BackgroundSha256& hash)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextPulse = Clock::now() + kPulseInterval;
    return files_.ReadInPieces(path, [&](std::string_view piece) {
        hash.Update(piece);
        if (Clock::now() < nextPulse)
            return true;
        nextPulse = Clock::now() + kPulseInterval;
        return Pulse(options_.pulse);
    });
}

std::unique_ptr<Downloader::Job> Downloader::MakeJob(const NarrowString& url, const NarrowString& localPath,
                                                     const FileCheck* check)
{
    auto job = std::make_unique<Job>(*transfers_, url, localPath, check);
    job->id = ++lastId_;
    if (spareHashes_.empty()) {
        job->hash = std::make_unique<BackgroundSha256>();
    } else {
        job->hash = std::move(spareHashes_.back());
        spareHashes_.pop_back();
    }
    return job;
}

std::unique_ptr<Downloader::Job> Downloader::NewJob(const NarrowString& url, const NarrowString& localPath,
                                                    const FileCheck* check)
{
    std::unique_ptr<Job> job = MakeJob(url, localPath, check);
    Begin(*job);
    return job;
}

void Downloader::Begin(Job& job)
{
    const FileCheck* check = job.Check();
    job.done = true;
    if (job.url.IsEmpty() || job.localPath.IsEmpty()) {
        job.attempt = {0, {job.url.IsEmpty() ? FailureCategory::kRefusedAddress : FailureCategory::kBadName}};
        return;
    }
    // A file listed larger than a download may be is never accepted.
    if (check && check->size > options_.maxBytes) {
        job.attempt = {0, {FailureCategory::kTooLarge}};
        return;
    }
    job.done = false;
    if (check) {
        // Another size tells without reading the file. A file behind others
        // in flight is hashed on a thread of the checks; the first, alone,
        // here, as it always was. A link, or a file of more names than its
        // own, counts as changed: placing the new file replaces the name
        // alone, never a file elsewhere.
        const FileFacts facts = files_.Examine(job.localPath);
        if (facts.kind == FileFacts::Kind::kFile && facts.links == 1 && facts.size == check->size) {
            if (std::any_of(ahead_.begin(), ahead_.end(),
                            [](const std::unique_ptr<Job>& other) { return !other->deferred; })) {
                job.checking = true;
                checks_->Submit(job.id, job.localPath, *check);
                return;
            }
            job.hash->Reset();
            if (HashFile(job.localPath, *job.hash) && job.hash->HexDigest() == check->sha256) {
                job.inPlace = true;
                job.done = true;
                return;
            }
        }
    }
    StartAttempt(job);
}

void Downloader::StartAttempt(Job& job)
{
    const FileCheck* check = job.Check();
    BackgroundSha256& hash = *job.hash;
    hash.Reset();
    job.receiver.reset();
    std::int64_t resumeFrom = 0;
    bool keptWhole = false;
    if (check && job.mayResume) {
        // Only a part received for this very size and hash is continued; one
        // received whole with that hash is put in place as it is.
        const std::optional<KeptPart> kept = files_.FindKeptPart(job.localPath);
        if (kept && kept->label == ResumeLabel(*check) && kept->size > 0 && kept->size <= check->size &&
            HashFile(kept->path, hash)) {
            if (kept->size < check->size)
                resumeFrom = kept->size;
            else
                keptWhole = hash.HexDigest() == check->sha256;
        }
        if (resumeFrom == 0)
            hash.Reset();
    }

    job.receiver = std::make_unique<FileReceiver>(*this, job, resumeFrom);
    if (keptWhole) {
        if (job.receiver->OpenNow(true) && job.receiver->file()->Size() == check->size) {
            // A part resumed at its full size: none of it is to be received.
            job.receiver->ResumedWhole(static_cast<std::uint64_t>(check->size));
            job.attempt = {static_cast<int>(check->size)};
            job.done = true;
            return;
        }
        if (job.error) {
            job.done = true;
            return;
        }
        // It could not be continued after all: asked for whole.
        job.receiver = std::make_unique<FileReceiver>(*this, job, 0);
    }
    NoteBeside(job);
    job.running = true;
    transfers_->Start(job.id, {EncodeAddress(job.url), resumeFrom}, *job.receiver);
}

void Downloader::OnEnded(Job& job, const TransferResult& got)
{
    job.running = false;
    job.httpStatus = got.httpStatus;
    FileReceiver& receiver = *job.receiver;
    const FileCheck* check = job.Check();
    Attempt attempt;
    switch (got.status) {
    case TransferStatus::kNoSession:
        attempt = {-2, receiver.Explain(got)};
        break;
    case TransferStatus::kNotOpened:
        // A server that cannot serve the rest of the kept part serves it whole.
        attempt = {-1, receiver.Explain(got), receiver.resumedFrom() > 0 && got.httpStatus == 416};
        break;
    case TransferStatus::kBroken:
        receiver.KeepWhatArrived();
        attempt = {0, receiver.Explain(got), receiver.wrongRange()};
        break;
    case TransferStatus::kComplete: {
        // An empty answer: the file is opened as for any success (so a file
        // that cannot be created still raises), but nothing is put in place:
        // the previous content, if any, is kept.
        if (!receiver.file() && !receiver.OpenNow(false))
            break;
        const std::int64_t size = receiver.file()->Size();
        if (size == 0)
            attempt = {0, {FailureCategory::kUnexpectedAnswer, got.httpStatus}};
        // A resumed file that came out wrong is asked for whole, once.
        else if (check && (size != check->size || job.hash->HexDigest() != check->sha256))
            attempt = {0, {FailureCategory::kCheckMismatch, got.httpStatus}, receiver.resumedFrom() > 0};
        else
            attempt = {static_cast<int>(size)};
        break;
    }
    }
    if (!job.error && attempt.retryFromZero && job.mayResume) {
        job.mayResume = false;
        // Everything the progress heard of this answer comes again.
        if (options_.progress)
            options_.progress->FileRestarted(receiver.toldProgress());
        StartAttempt(job);
        return;
    }
    // A server that refused a connection beside the others, closed it before
    // any answer (WinINet calls that a status of 0), or left it unanswered (a
    // transfer may also wait in the library's queue for a free connection
    // until it times out) is asked once more, alone, and no more files go to
    // it side by side.
    const FailureCategory why = attempt.reason.category;
    if (!job.error && job.beside && got.status == TransferStatus::kNotOpened && got.httpStatus == 0 &&
        (why == FailureCategory::kNoConnection || why == FailureCategory::kConnectionLost ||
         why == FailureCategory::kServerStatus || why == FailureCategory::kTimedOut)) {
        job.retryAlone = true;
        ownLimit_ = 1;
    }
    if (!job.error && why == FailureCategory::kWriteFailed)
        RetryAfterFullDisk(job, attempt.reason.file);
    job.attempt = attempt;
    job.done = true;
    if (attempt.result <= 0)
        job.receiver.reset();
}

bool Downloader::OthersRunning(const Job& job) const
{
    return std::any_of(ahead_.begin(), ahead_.end(),
                       [&](const std::unique_ptr<Job>& other) { return other.get() != &job && other->running; });
}

void Downloader::NoteBeside(Job& job)
{
    const auto note = [&job](Job& other) {
        if (&other != &job && other.running) {
            other.beside = true;
            job.beside = true;
        }
    };
    if (current_)
        note(*current_);
    for (const std::unique_ptr<Job>& other : ahead_)
        note(*other);
}

bool Downloader::OthersFetched(const Job& job) const
{
    return (current_ && current_ != &job) ||
           std::any_of(ahead_.begin(), ahead_.end(),
                       [&](const std::unique_ptr<Job>& other) { return other.get() != &job && !other->deferred; });
}

bool Downloader::RetryAfterFullDisk(Job& job, const PlatformDetail& why)
{
    if (!IsDiskFull(why) || !(job.beside || OthersFetched(job)))
        return false;
    job.retryAlone = true;
    job.afterFullDisk = true;
    ownLimit_ = 1;
    // What the progress heard of this answer comes again.
    if (options_.progress && job.receiver)
        options_.progress->FileRestarted(job.receiver->toldProgress());
    return true;
}

void Downloader::DeferAhead()
{
    for (std::unique_ptr<Job>& job : ahead_) {
        // A file found in place holds nothing.
        if (job->deferred || job->inPlace)
            continue;
        std::unique_ptr<Job> fresh = MakeJob(job->url, job->localPath, job->Check());
        fresh->deferred = true;
        fresh->foldersMade = std::move(job->foldersMade);
        if (job->checking)
            checks_->Forget(job->id);
        if (options_.progress && job->receiver)
            options_.progress->FileRestarted(job->receiver->toldProgress());
        // Its transfer ends and its part goes, then what an earlier run kept
        // for it.
        Recycle(std::exchange(job, std::move(fresh)));
        files_.RemoveKeptPart(job->localPath);
    }
}

void Downloader::RetryAlone(Job& job)
{
    if (job.afterFullDisk) {
        DeferAhead();
    } else {
        // Once the transfers beside it have ended.
        for (const std::unique_ptr<Job>& other : ahead_) {
            if (!other->deferred)
                WaitFor(*other);
        }
    }
    // No new transfer starts beside it (ownLimit_).
    job.retryAlone = false;
    job.afterFullDisk = false;
    job.beside = false;
    job.done = false;
    job.receiver.reset();
    StartAttempt(job);
    WaitFor(job);
}

Downloader::Job* Downloader::FindJob(TransferId id, Job& current)
{
    if (current.id == id)
        return &current;
    for (const std::unique_ptr<Job>& job : ahead_) {
        if (job->id == id)
            return job.get();
    }
    return nullptr;
}

void Downloader::CollectChecks(Job* current)
{
    for (const auto& [id, inPlace] : checks_->Take()) {
        Job* job = current && current->id == id ? current : nullptr;
        for (const std::unique_ptr<Job>& announced : ahead_) {
            if (announced->id == id)
                job = announced.get();
        }
        if (!job || !job->checking)
            continue;
        job->checking = false;
        if (inPlace) {
            job->inPlace = true;
            job->done = true;
        } else {
            StartAttempt(*job);
        }
    }
}

void Downloader::AwaitCheck(Job& job)
{
    while (job.checking) {
        // The transfers of later files are driven meanwhile: left unread
        // while files in place are hashed, they would stall.
        if (OthersRunning(job)) {
            if (const std::optional<EndedTransfer> ended = transfers_->Next()) {
                if (Job* owner = FindJob(ended->id, job))
                    OnEnded(*owner, ended->result);
            }
        } else {
            checks_->Await(kPulseInterval);
        }
        CollectChecks(&job);
        // Cancelled meanwhile: its transfer, asked for now, ends at once.
        if (job.checking && !Pulse(options_.pulse)) {
            checks_->Forget(job.id);
            job.checking = false;
            StartAttempt(job);
        }
    }
}

void Downloader::WaitFor(Job& job)
{
    while (!job.done) {
        CollectChecks(&job);
        if (job.checking)
            AwaitCheck(job);
        if (job.done)
            break;
        const std::optional<EndedTransfer> ended = transfers_->Next();
        if (!ended) {
            // Nothing is in flight that could end it.
            job.running = false;
            job.attempt = {-2, {FailureCategory::kNoSession}};
            job.done = true;
            break;
        }
        if (Job* owner = FindJob(ended->id, job))
            OnEnded(*owner, ended->result);
    }
}

void Downloader::Placed(std::int64_t size, bool unchanged)
{
    if (options_.progress == nullptr)
        return;
    if (unchanged)
        options_.progress->FileUnchanged(static_cast<std::uint64_t>(size));
    else
        options_.progress->FilePlaced();
}

void Downloader::CountReceived(std::size_t bytes)
{
    receivedBytes_ += static_cast<std::int64_t>(bytes);
    if (options_.progress)
        options_.progress->BodyReceived(bytes);
}

int Downloader::Take(Job& job)
{
    if (job.deferred) {
        job.deferred = false;
        Begin(job);
    }
    WaitFor(job);
    if (job.retryAlone)
        RetryAlone(job);
    const int result = Place(job);
    // A full disk met as the last bytes went out, when the part was put in
    // place, is met as while they arrived.
    if (job.retryAlone) {
        RetryAlone(job);
        return Place(job);
    }
    return result;
}

int Downloader::Place(Job& job)
{
    for (const NarrowString& line : job.log) {
        if (addLog_)
            addLog_(line);
    }
    job.log.clear();
    if (job.error) {
        lastFailure_ = job.errorReason;
        // Out of descriptors the disk is not at fault: a failed file.
        if (lastFailure_.category == FailureCategory::kTooManyOpenFiles)
            return 0;
        std::rethrow_exception(job.error);
    }
    if (job.inPlace) {
        // What an earlier download kept of it is of no use any more.
        files_.RemoveKeptPart(job.localPath);
        lastFailure_ = {};
        Placed(job.check->size, true);
        return static_cast<int>(job.check->size);
    }
    if (job.attempt.result > 0) {
        OutputFile& file = *job.receiver->file();
        if (!Commit(file)) {
            lastFailure_ = FileFailure(FailureCategory::kWriteFailed, file.LastError(), job.httpStatus);
            RetryAfterFullDisk(job, lastFailure_.file);
            return 0;
        }
        Placed(file.Size(), false);
    }
    lastFailure_ = job.attempt.reason;
    return job.attempt.result;
}

void Downloader::Recycle(std::unique_ptr<Job> job)
{
    if (!job)
        return;
    if (job->running) {
        transfers_->Abort(job->id);
        job->running = false;
    }
    // The part goes before the hash is handed on.
    job->receiver.reset();
    std::unique_ptr<BackgroundSha256> hash = std::move(job->hash);
    job.reset();
    // A few are kept for the files to come; more, after many files were in
    // flight at once, would hold their buffers and threads for nothing.
    if (hash && spareHashes_.size() < kSpareHashes)
        spareHashes_.push_back(std::move(hash));
}

int Downloader::DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check)
{
    // What leaves by an exception other than PlatformError.
    lastFailure_ = {FailureCategory::kUnknown};
    // The first announced job for this file, which is the first announced of
    // all unless a run began inside another (a click between its files).
    const std::optional<FileCheck> wanted = check ? std::optional<FileCheck>(*check) : std::nullopt;
    const auto found = std::find_if(ahead_.begin(), ahead_.end(), [&](const std::unique_ptr<Job>& announced) {
        return announced->url == url && announced->localPath == localPath && announced->check == wanted;
    });
    std::unique_ptr<Job> job;
    if (found != ahead_.end()) {
        job = std::move(*found);
        ahead_.erase(found);
    } else {
        job = NewJob(url, localPath, check);
    }
    current_ = job.get();
    struct Recycler {
        Recycler(Downloader& downloader, std::unique_ptr<Job>& taken) : owner(downloader), job(taken) {}
        ~Recycler()
        {
            owner.current_ = nullptr;
            owner.Recycle(std::move(job));
        }
        Downloader& owner;
        std::unique_ptr<Job>& job;
        Recycler(const Recycler&) = delete;
        Recycler& operator=(const Recycler&) = delete;
    } recycler(*this, job);
    return Take(*job);
}

bool Downloader::FetchAhead(const NarrowString& url, const NarrowString& localPath, const FileCheck* check)
{
    // Files found changed meanwhile are asked for now.
    CollectChecks(nullptr);
    int limit = transfers_->Limit(EncodeAddress(url));
    if (ownLimit_ > 0)
        limit = std::min(limit, ownLimit_);
    // Every file in flight holds descriptors: counted afresh whenever none
    // of them is, so that those of the process's other work count too.
    if (ahead_.empty())
        descriptorLimit_ = FilesWithin(files_.DescriptorsLeft());
    if (descriptorLimit_ > 0)
        limit = std::min(limit, descriptorLimit_);
    if (static_cast<int>(ahead_.size()) >= std::max(limit, 1))
        return false;
    // One target, one transfer: a file announced already (by a run that
    // another began inside) is fetched again only once that one is taken.
    if (std::any_of(ahead_.begin(), ahead_.end(),
                    [&](const std::unique_ptr<Job>& announced) { return announced->localPath == localPath; }))
        return false;
    ahead_.push_back(NewJob(url, localPath, check));
    return true;
}

void Downloader::DropAhead()
{
    // What the dropped files made and left empty goes too, once every part
    // is gone: the disk is as if they had never been asked for.
    std::vector<FolderChain> chains;
    while (!ahead_.empty()) {
        std::unique_ptr<Job> job = std::move(ahead_.back());
        ahead_.pop_back();
        for (FolderChain& chain : job->foldersMade)
            chains.push_back(std::move(chain));
        if (job->checking)
            checks_->Forget(job->id);
        if (job->running) {
            transfers_->Abort(job->id);
            job->running = false;
            if (job->receiver)
                job->receiver->KeepWhatArrived();
        } else if (job->done && job->attempt.result > 0 && job->receiver) {
            job->receiver->KeepComplete();
        }
        Recycle(std::move(job));
    }
    // Only the folders that exist can go: of a long chain, the shallower ones
    // that CountMissing finds. Each is told by its chain and its place there,
    // and spelt out only to be removed.
    std::vector<std::pair<std::size_t, std::size_t>> folders;
    for (std::size_t chain = 0; chain < chains.size(); ++chain) {
        const std::size_t levels = chains[chain].lengths.size();
        for (std::size_t level = levels > kFoldersOneByOne ? CountMissing(chains[chain]) : 0; level < levels; ++level)
            folders.emplace_back(chain, level);
    }
    const auto length = [&](const std::pair<std::size_t, std::size_t>& folder) {
        return chains[folder.first].lengths[folder.second];
    };
    // Deepest first, so that a folder emptied of its own folders goes too.
    std::sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) { return length(a) > length(b); });
    bool removed = false;
    for (const auto& folder : folders) {
        const NarrowString path(chains[folder.first].path.Bytes().substr(0, length(folder)));
        removed = files_.RemoveEmptyFolder(path) || removed;
    }
    if (removed)
        folderKnownToExist_ = NarrowString();
}

int Downloader::DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body)
{
    body.clear();
    lastFailure_ = {FailureCategory::kUnknown};
    // A run begins with its manifest: its files may go side by side again.
    ownLimit_ = 0;
    if (url.IsEmpty()) {
        lastFailure_ = {FailureCategory::kRefusedAddress};
        return 0;
    }
    MemoryReceiver receiver(body, maxBytes, options_.pulse);
    const TransferResult got = http_.Get({EncodeAddress(url)}, receiver);
    lastFailure_ = receiver.Explain(got);
    switch (got.status) {
    case TransferStatus::kNoSession:
        return -2;
    case TransferStatus::kNotOpened:
        return -1;
    case TransferStatus::kBroken:
        body.clear();
        return 0;
    case TransferStatus::kComplete:
        break;
    }
    lastFailure_ = body.empty() ? FailureReason{FailureCategory::kUnexpectedAnswer, got.httpStatus} : FailureReason{};
    return static_cast<int>(body.size());
}

bool Downloader::SaveFile(const NarrowString& localPath, const std::string& content)
{
    lastFailure_ = {FailureCategory::kUnknown};
    std::unique_ptr<OutputFile> file;
    try {
        file = OpenTarget(localPath, false, nullptr);
    } catch (const PlatformError&) {
        if (lastFailure_.category == FailureCategory::kTooManyOpenFiles)
            return false;
        throw;
    }
    if (!file->Write(content.data(), content.size()) || !Commit(*file)) {
        lastFailure_ = FileFailure(FailureCategory::kWriteFailed, file->LastError());
        return false;
    }
    lastFailure_ = {};
    return true;
}

}  // namespace installer
