#include "engine/codepage.h"
#include "engine/downloader.h"
#include "engine/downloader_job.h"
#include "engine/downloader_receivers.h"
#include "engine/errors.h"
#include "engine/path.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

// The downloader's side of the local disk: the folders it makes, the part
// files it opens and puts in place, and the files it hashes.

namespace installer {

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
    // A patch's or copy's part lies beside the file's, in the same folder.
    const NarrowString& target = job.partTarget.IsEmpty() ? job.localPath : job.partTarget;
    std::unique_ptr<OutputFile> file = OpenTarget(target, continueKept, &job.log);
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

}  // namespace installer
