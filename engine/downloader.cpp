#include "engine/downloader.h"

#include <chrono>
#include <memory>
#include <utility>

#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/path.h"
#include "engine/transfer_rules.h"

namespace installer {

namespace {

// Names the size and hash that a kept part was received for.
std::string ResumeLabel(const FileCheck& check) { return std::to_string(check.size) + " " + check.sha256; }

bool Pulse(const std::function<bool()>& pulse) { return !pulse || pulse(); }

// A receiver that keeps why it refused an answer.
class ExplainingReceiver : public TransferReceiver {
public:
    // Why a transfer that did not complete ended: the receiver's reason when
    // it refused the answer, else the transfer's own; from a transfer that
    // tells none, what its status and the server's say.
    FailureReason Explain(const TransferResult& got) const
    {
        if (refusal_ != FailureCategory::kNone)
            return {refusal_, got.httpStatus, {}, fileError_};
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

// Receives one answer into the target's part file, hashing as it goes when
// the file has a check.
class Downloader::FileReceiver : public ExplainingReceiver {
public:
    FileReceiver(Downloader& owner, const NarrowString& localPath, const FileCheck* check, std::int64_t resumeFrom)
        : owner_(owner), localPath_(localPath), check_(check), resumeFrom_(resumeFrom)
    {
    }

    bool Begin(const TransferHead& head) override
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
            owner_.hash_.Reset();
        }
        if (head.contentLength > owner_.options_.maxBytes - resumeFrom_)
            return Refuse(FailureCategory::kTooLarge);
        file_ = owner_.OpenTarget(localPath_, resumeFrom_ > 0);
        if (file_->Size() != resumeFrom_) {
            wrongRange_ = true;
            return Refuse(FailureCategory::kUnexpectedAnswer);
        }
        if (resumeFrom_ > 0 && owner_.options_.progress)
            owner_.options_.progress->PartResumed(static_cast<std::uint64_t>(resumeFrom_));
        return true;
    }

    bool Body(std::string_view piece) override
    {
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
            owner_.hash_.Update(piece);
        if (owner_.options_.progress)
            owner_.options_.progress->BodyReceived(piece.size());
        return true;
    }

    bool KeepGoing() override { return Pulse(owner_.options_.pulse); }

    // After a broken transfer: what arrived of a checked file is kept for
    // the next download to resume, only when every byte of it came in an
    // answer that kept to its range; otherwise the part goes.
    void KeepWhatArrived()
    {
        if (file_ && check_ && !wrongRange_ && !overran_ && file_->Size() > 0 && file_->Size() < check_->size)
            file_->KeepForResume(ResumeLabel(*check_));
    }

    std::int64_t resumedFrom() const { return resumeFrom_; }
    bool wrongRange() const { return wrongRange_; }
    std::unique_ptr<OutputFile>& file() { return file_; }

private:
    Downloader& owner_;
    const NarrowString& localPath_;
    const FileCheck* check_;
    std::int64_t resumeFrom_;
    bool wrongRange_ = false;
    bool overran_ = false;
    std::unique_ptr<OutputFile> file_;
};

std::string EncodeAddress(const NarrowString& url)
{
    return PercentEncodedUtf8(url, [](unsigned char byte) { return byte != ' ' && byte < 0x80; });
}

Downloader::Downloader(HttpTransfer& http, FileSystem& files, LogFunction addLog, DownloaderOptions options)
    : http_(http), files_(files), addLog_(std::move(addLog)), options_(std::move(options))
{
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

// Runs once the answer is known to be a success, never before: a failed
// address leaves the disk untouched.
std::unique_ptr<OutputFile> Downloader::OpenTarget(const NarrowString& localPath, bool continueKept)
{
    const NarrowString folder = ExtractFileFolder(localPath);
    // A bare file name lies in the current folder, which exists; the folder
    // of the previous file is not looked at again.
    const bool known = folder.IsEmpty() || folder == folderKnownToExist_;
    bool folderMade = known;
    try {
        if (!known && EnsureDirectory(folder, true)) {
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
        folderMade = EnsureDirectory(folder, true);
        return files_.CreateFile(localPath, continueKept);
    } catch (const PlatformError& error) {
        RaiseCannotCreate(error, folderMade);
    }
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
    lastFailure_ = {
        folderMade ? FailureCategory::kCannotCreate : FailureCategory::kFolderNotMade, 0, {}, error.Detail()};
    throw;
}

bool Downloader::HashFile(const NarrowString& path)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextPulse = Clock::now() + kPulseInterval;
    return files_.ReadInPieces(path, [&](std::string_view piece) {
        hash_.Update(piece);
        if (Clock::now() < nextPulse)
            return true;
        nextPulse = Clock::now() + kPulseInterval;
        return Pulse(options_.pulse);
    });
}

bool Downloader::IsInPlace(const NarrowString& localPath, const FileCheck& check)
{
    // Another size tells without reading the file.
    const FileFacts facts = files_.Examine(localPath);
    if (facts.kind != FileFacts::Kind::kFile || facts.size != check.size)
        return false;
    hash_.Reset();
    return HashFile(localPath) && hash_.HexDigest() == check.sha256;
}

int Downloader::DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check)
{
    // What leaves by an exception other than PlatformError.
    lastFailure_ = {FailureCategory::kUnknown};
    if (url.IsEmpty() || localPath.IsEmpty()) {
        lastFailure_ = {url.IsEmpty() ? FailureCategory::kRefusedAddress : FailureCategory::kBadName};
        return 0;
    }
    // A file listed larger than a download may be is never accepted.
    if (check && check->size > options_.maxBytes) {
        lastFailure_ = {FailureCategory::kTooLarge};
        return 0;
    }
    if (check && IsInPlace(localPath, *check)) {
        // What an earlier download kept of it is of no use any more.
        files_.RemoveKeptPart(localPath);
        lastFailure_ = {};
        if (options_.progress)
            options_.progress->FileUnchanged(static_cast<std::uint64_t>(check->size));
        return static_cast<int>(check->size);
    }
    Attempt attempt = Fetch(url, localPath, check, true);
    if (attempt.retryFromZero)
        attempt = Fetch(url, localPath, check, false);
    lastFailure_ = attempt.reason;
    if (attempt.result > 0 && options_.progress)
        options_.progress->FilePlaced();
    return attempt.result;
}

Downloader::Attempt Downloader::Fetch(const NarrowString& url, const NarrowString& localPath, const FileCheck* check,
                                      bool mayResume)
{
    hash_.Reset();
    std::int64_t resumeFrom = 0;
    if (check && mayResume) {
        // Only a part received for this very size and hash is continued.
        const std::optional<KeptPart> kept = files_.FindKeptPart(localPath);
        if (kept && kept->label == ResumeLabel(*check) && kept->size > 0 && kept->size < check->size &&
            HashFile(kept->path))
            resumeFrom = kept->size;
        else
            hash_.Reset();
    }

    FileReceiver receiver(*this, localPath, check, resumeFrom);
    // Encodings only where the hash will tell a stream cut short.
    const TransferResult got = http_.Get({EncodeAddress(url), resumeFrom, check != nullptr}, receiver);
    switch (got.status) {
    case TransferStatus::kNoSession:
        return {-2, receiver.Explain(got)};
    case TransferStatus::kNotOpened:
        // A server that cannot serve the rest of the kept part serves it whole.
        return {-1, receiver.Explain(got), resumeFrom > 0 && got.httpStatus == 416};
    case TransferStatus::kBroken:
        receiver.KeepWhatArrived();
        return {0, receiver.Explain(got), receiver.wrongRange()};
    case TransferStatus::kComplete:
        break;
    }
    std::unique_ptr<OutputFile>& file = receiver.file();
    // An empty answer: the file is opened as for any success (so a file that
    // cannot be created still raises), but nothing is put in place: the
    // previous content, if any, is kept.
    if (!file)
        file = OpenTarget(localPath, false);
    const std::int64_t size = file->Size();
    if (size == 0)
        return {0, {FailureCategory::kUnexpectedAnswer, got.httpStatus}};
    // A resumed file that came out wrong is asked for whole, once.
    if (check && (size != check->size || hash_.HexDigest() != check->sha256))
        return {0, {FailureCategory::kCheckMismatch, got.httpStatus}, receiver.resumedFrom() > 0};
    if (!Commit(*file))
        return {0, {FailureCategory::kWriteFailed, got.httpStatus, {}, file->LastError()}};
    return {static_cast<int>(size)};
}

int Downloader::DownloadToMemory(const NarrowString& url, std::int64_t maxBytes, std::string& body)
{
    body.clear();
    lastFailure_ = {FailureCategory::kUnknown};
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
    const std::unique_ptr<OutputFile> file = OpenTarget(localPath, false);
    if (!file->Write(content.data(), content.size()) || !Commit(*file)) {
        lastFailure_ = {FailureCategory::kWriteFailed, 0, {}, file->LastError()};
        return false;
    }
    lastFailure_ = {};
    return true;
}

}  // namespace installer
