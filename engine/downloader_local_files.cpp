#include "engine/downloader.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/codepage.h"
#include "engine/downloader_job.h"
#include "engine/downloader_receivers.h"
#include "engine/errors.h"
#include "engine/path.h"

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

std::vector<NarrowString> Downloader::MissingFolders(const NarrowString& localPath) const
{
    std::vector<NarrowString> missing;
    NarrowString folder = ExtractFileFolder(localPath);
    if (folder == folderKnownToExist_)
        return missing;
    while (!folder.IsEmpty() && !files_.DirectoryExists(folder)) {
        missing.push_back(folder);
        const NarrowString parent = ExtractFileFolder(folder);
        if (parent == folder)
            break;
        folder = parent;
    }
    return missing;
}

std::unique_ptr<OutputFile> Downloader::OpenPart(Job& job, bool continueKept)
{
    std::vector<NarrowString> missing = MissingFolders(job.localPath);
    std::unique_ptr<OutputFile> file = OpenTarget(job.localPath, continueKept, &job.log);
    job.foldersMade.insert(job.foldersMade.end(), missing.begin(), missing.end());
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
