#pragma once

#include "engine/codepage.h"
#include "engine/file_system.h"
#include "engine/path.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
// The file system's own CreateFile, not the macro of an earlier <windows.h>
// (backends/win32/windows_api.h does the same).
#undef CreateFile

namespace installer::testing {

// What the platform's file system says of a full disk (ENOSPC;
// ERROR_DISK_FULL on Windows), as IsDiskFull reads it.
#if defined(_WIN32)
inline const PlatformDetail kNoSpaceLeft{112, "There is not enough space on the disk."};
#else
inline const PlatformDetail kNoSpaceLeft{ENOSPC, "No space left on device"};
#endif

// The local disk with room for at most `quota` bytes of files below root: a
// write that would go beyond it fails as on a full disk. What counts is every
// regular file below root (targets, parts, kept parts and labels), each part
// being written with every byte handed to it, also those its buffer still
// holds. It tells which parts were begun, in order, and how many were open
// at once then, and whether a write failed (the quota's or the disk's own
// refusal).
class QuotaFileSystem : public LocalFileSystem {
public:
    explicit QuotaFileSystem(std::filesystem::path root, std::int64_t quota = std::numeric_limits<std::int64_t>::max())
        : root_(std::move(root)), quota_(quota)
    {
    }

    struct Created {
        std::string target;  // UTF-8
        // Parts open once it was begun, itself included.
        std::size_t openAtOnce = 0;
    };

    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool continueKept) override
    {
        auto file = std::make_unique<File>(*this, LocalFileSystem::CreateFile(target, continueKept),
                                           std::filesystem::path(ToUtf8(PartNamesFor(target).part)));
        const std::lock_guard lock(mutex_);
        created_.push_back({ToUtf8(target), open_.size()});
        return file;
    }

    std::vector<Created> CreatedParts() const
    {
        const std::lock_guard lock(mutex_);
        return created_;
    }

    // Bytes in use below root now.
    std::int64_t Used() const
    {
        const std::lock_guard lock(mutex_);
        std::int64_t used = 0;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file(error))
                used += static_cast<std::int64_t>(it->file_size(error));
        }
        // A part open for writing counts with what it was given, not with
        // what its buffer has written out so far.
        for (const File* file : open_) {
            const std::uintmax_t onDisk = std::filesystem::file_size(file->partPath(), error);
            used += file->Size() - (error ? 0 : static_cast<std::int64_t>(onDisk));
        }
        return used;
    }

    std::int64_t Free() const { return quota_ - Used(); }

    // Also asked on other threads.
    bool WriteFailed() const { return writeFailed_; }

private:
    class File : public OutputFile {
    public:
        File(QuotaFileSystem& owner, std::unique_ptr<OutputFile> inner, std::filesystem::path partPath)
            : owner_(owner), inner_(std::move(inner)), partPath_(std::move(partPath))
        {
            const std::lock_guard lock(owner_.mutex_);
            owner_.open_.insert(this);
        }
        ~File() override { Close(); }
        File(const File&) = delete;
        File& operator=(const File&) = delete;

        bool Write(const char* data, std::size_t size) override
        {
            if (!full_ && static_cast<std::int64_t>(size) > owner_.Free())
                full_ = true;
            if (full_ || !inner_->Write(data, size)) {
                owner_.writeFailed_ = true;
                return false;
            }
            return true;
        }
        std::int64_t Size() const override { return inner_->Size(); }
        bool Commit() override
        {
            if (full_ || !inner_->Commit())
                return false;
            Close();
            return true;
        }
        void KeepForResume(const std::string& label) override
        {
            if (!full_)
                inner_->KeepForResume(label);
        }
        PlatformDetail LastError() const override { return full_ ? kNoSpaceLeft : inner_->LastError(); }

        const std::filesystem::path& partPath() const { return partPath_; }

    private:
        void Close()
        {
            const std::lock_guard lock(owner_.mutex_);
            owner_.open_.erase(this);
        }

        QuotaFileSystem& owner_;
        std::unique_ptr<OutputFile> inner_;
        std::filesystem::path partPath_;
        bool full_ = false;
    };

    std::filesystem::path root_;
    std::int64_t quota_;
    mutable std::mutex mutex_;
    std::set<const File*> open_;
    std::vector<Created> created_;
    std::atomic<bool> writeFailed_{false};
};

}  // namespace installer::testing
