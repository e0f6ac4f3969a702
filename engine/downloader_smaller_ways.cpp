#include "engine/content_decoder.h"
#include "engine/downloader.h"
#include "engine/downloader_file_receiver.h"
#include "engine/downloader_job.h"
#include "engine/downloader_receivers.h"
#include "engine/path.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The downloader's smaller ways to a file: the patch from the file in place
// and the compressed copy, each received into a part of its own beside the
// file and decoded into the file's part once whole and checked; and the
// store's dictionary that copies may be made with.

namespace installer {

namespace {

// A dictionary larger than this is not held in memory: copies made with it
// are not fetched.
constexpr std::int64_t kMaxDictionaryBytes = std::int64_t{64} * 1024 * 1024;

// The name a patch's or copy's part belongs to, beside the file:
// ".<file's name><suffix>~" in the file's folder, one for each file (two
// files of one content may be fetched side by side), never a product file's
// own part.
NarrowString ObjectTarget(const NarrowString& localPath, const char* suffix)
{
    const std::string& path = localPath.Bytes();
    std::size_t cut = path.size();
    while (cut > 0 && !EndsFolderName(path[cut - 1]))
        --cut;
    return NarrowString(path.substr(0, cut) + "." + path.substr(cut) + suffix + "~");
}

}  // namespace

void Downloader::UseSmallerWays(const StoreWays& ways)
{
    smallerWays_ = storeFolder_.IsEmpty() ? StoreWays{} : ways;
    patched_.clear();
    for (const auto& [contentAndBase, patch] : smallerWays_.patches)
        patched_.insert(contentAndBase.substr(0, contentAndBase.size() / 2));
    FetchDictionary();
}

void Downloader::FetchDictionary()
{
    dictionary_.reset();
    if (!smallerWays_.dictionary || sites_.empty() || smallerWays_.dictionary->size > kMaxDictionaryBytes)
        return;
    const StoreObject& listed = *smallerWays_.dictionary;
    const std::string path = StoreObjectPath(storeFolder_.Bytes(), listed.sha256, kStoreDictionarySuffix);
    const std::chrono::milliseconds within = sites_.size() > 1 ? options_.firstAnswerTimeout
                                                               : std::chrono::milliseconds(0);
    // Each site once, in the ranking's order, at most as many requests as a
    // file makes.
    const std::vector<std::size_t> order = ranking_.Order();
    for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(kRequestsPerFile); ++i) {
        std::string body;
        MemoryReceiver receiver(body, listed.size, options_.pulse, within);
        const NarrowString address = sites_[order[i]].serverFolder + NarrowString("/" + path);
        const TransferResult got = http_.Get({EncodeAddress(address)}, receiver);
        if (got.status == TransferStatus::kComplete && static_cast<std::int64_t>(body.size()) == listed.size) {
            Sha256 hash;
            hash.Update(body);
            if (hash.HexDigest() == listed.sha256) {
                dictionary_ = std::move(body);
                return;
            }
        }
        const FailureReason why = got.status == TransferStatus::kComplete
                                      ? FailureReason{FailureCategory::kCheckMismatch, got.httpStatus}
                                      : receiver.Explain(got);
        RequestFailed(address, got.httpStatus);
        const std::optional<WayOutcome> outcome = OutcomeOf(got.status, got.httpStatus, why.category);
        if (!outcome)
            return;
        if (*outcome != WayOutcome::kMissing)
            ranking_.Failed(order[i]);
    }
}

void Downloader::ChooseWays(Job& job)
{
    job.waysChosen = true;
    const FileCheck* check = job.Check();
    if (!job.onSites)
        return;
    FileWays::Available available;
    available.store = check && !storeFolder_.IsEmpty();
    if (available.store) {
        available.patch = !job.inPlaceSha256.empty() &&
                          smallerWays_.PatchFor(check->sha256, job.inPlaceSha256) != nullptr;
        const CompressedCopy* copy = smallerWays_.CopyOf(check->sha256);
        available.copy = copy && (!copy->withDictionary || dictionary_);
    }
    job.ways = FileWays(available, ranking_);
    // The run's total was planned from the listed sizes.
    if (check && options_.progress && WireSize(job) != check->size)
        options_.progress->WireSizeChanged(static_cast<std::uint64_t>(check->size),
                                           static_cast<std::uint64_t>(WireSize(job)));
}

const StoreObject* Downloader::WayObject(const Job& job) const
{
    if (!job.onSites || !job.check)
        return nullptr;
    switch (job.ways.Current().way) {
    case FetchWay::kPatch:
        return smallerWays_.PatchFor(job.check->sha256, job.inPlaceSha256);
    case FetchWay::kCopy: {
        const CompressedCopy* copy = smallerWays_.CopyOf(job.check->sha256);
        return copy ? &copy->copy : nullptr;
    }
    case FetchWay::kStore:
    case FetchWay::kPlain:
        break;
    }
    return nullptr;
}

std::int64_t Downloader::WireSize(const Job& job) const
{
    if (const StoreObject* object = WayObject(job))
        return object->size;
    return job.check ? job.check->size : 0;
}

void Downloader::SetPart(Job& job)
{
    const StoreObject* object = WayObject(job);
    if (!object) {
        job.partTarget = job.localPath;
        job.partCheck = job.check;
        job.partLabel = job.check ? ResumeLabel(*job.check) : std::string();
        return;
    }
    const bool patch = job.ways.Current().way == FetchWay::kPatch;
    const char* suffix = patch ? kStorePatchSuffix : kStoreCopySuffix;
    const std::string name = object->sha256 + suffix;
    job.partTarget = ObjectTarget(job.localPath, suffix);
    job.partCheck = FileCheck{object->size, object->sha256};
    // Its name, size and hash, and the base it applies to.
    job.partLabel = ResumeLabel(*job.partCheck) + " " + name + " " + (patch ? job.inPlaceSha256 : "-");
}

void Downloader::ForgetObjectParts(const Job& job)
{
    if (!job.onSites || smallerWays_.Empty())
        return;
    files_.RemoveKeptPart(ObjectTarget(job.localPath, kStorePatchSuffix));
    files_.RemoveKeptPart(ObjectTarget(job.localPath, kStoreCopySuffix));
}

Downloader::Attempt Downloader::DecodeObject(Job& job, const Attempt& received)
{
    const StoreObject& object = *WayObject(job);
    const bool patch = job.ways.Current().way == FetchWay::kPatch;
    const CompressedCopy* copy = patch ? nullptr : smallerWays_.CopyOf(job.check->sha256);
    const NarrowString objectTarget = job.partTarget;
    const std::string objectLabel = job.partLabel;
    const std::uint64_t told = job.receiver->toldProgress();
    // The object is read back from its part, kept with its label for that.
    job.receiver->KeepComplete();
    job.receiver.reset();
    const std::optional<KeptPart> kept = files_.FindKeptPart(objectTarget);

    // From here on the job receives the file itself, into its own part.
    job.partTarget = job.localPath;
    job.partCheck = job.check;
    job.partLabel = ResumeLabel(*job.check);
    job.receiver = std::make_unique<FileReceiver>(*this, job, 0);
    job.receiver->AlsoTold(told);
    const int httpStatus = received.reason.httpStatus;
    Attempt undecodable{0, {FailureCategory::kUndecodable, httpStatus}};
    if (!kept || kept->label != objectLabel || kept->size != object.size) {
        files_.RemoveKeptPart(objectTarget);
        return undecodable;
    }
    if (!job.receiver->OpenNow(false)) {
        files_.RemoveKeptPart(objectTarget);
        return {0, job.errorReason};
    }

    OutputFile& output = *job.receiver->file();
    BackgroundSha256& hash = *job.hash;
    hash.Reset();
    bool cancelled = false;
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextPulse = Clock::now() + kPulseInterval;
    const FileSystem::PieceSink sink = [&](std::string_view piece) {
        if (!output.Write(piece.data(), piece.size()))
            return false;
        hash.Update(piece);
        if (Clock::now() >= nextPulse) {
            nextPulse = Clock::now() + kPulseInterval;
            cancelled = !Pulse(options_.pulse);
        }
        return !cancelled;
    };
    DecodeResult decoded;
    {
        DecodeInputs inputs{job.check->size, {}, {}};
        if (copy && copy->withDictionary && dictionary_)
            inputs.dictionary = *dictionary_;
        // The base is mapped only while it is decoded against: the file in
        // place may be replaced afterwards.
        std::unique_ptr<MappedFile> base;
        if (patch)
            base = files_.MapFile(job.localPath);
        if (patch && !base) {
            decoded.outcome = DecodeOutcome::kBaseUnreadable;
        } else {
            if (base)
                inputs.base = base->Bytes();
            decoded = DecodeContent(
                [&](const FileSystem::PieceSink& piece) { return files_.ReadInPieces(kept->path, piece); }, inputs,
                sink);
        }
    }
    // The object is of no use any more, whatever it came to.
    files_.RemoveKeptPart(objectTarget);
    if (cancelled)
        return {0, {FailureCategory::kCancelled, httpStatus}};
    if (decoded.outcome == DecodeOutcome::kWriteFailed)
        return {0, FileFailure(FailureCategory::kWriteFailed, output.LastError(), httpStatus)};
    if (decoded.outcome != DecodeOutcome::kDone)
        return undecodable;
    if (output.Size() != job.check->size || hash.HexDigest() != job.check->sha256)
        return {0, {FailureCategory::kCheckMismatch, httpStatus}};
    return {static_cast<int>(output.Size())};
}

}  // namespace installer
