#pragma once

#include "engine/downloader.h"
#include "engine/sha256.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The downloader's hashing of files in place, on threads of their own; only
// the downloader's files include this.

namespace installer {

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

    struct Result {
        TransferId id = 0;
        bool inPlace = false;
        // The SHA-256 of the file as read; empty when it could not be read.
        std::string sha256;
    };

    // The results so far.
    std::vector<Result> Take()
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
            const std::string digest = read ? hash.HexDigest() : std::string();
            lock.lock();
            --busy_;
            results_.push_back({next.id, read && digest == next.check.sha256, digest});
            changed_.notify_all();
        }
    }

    const FileSystem& files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;
    std::vector<Result> results_;
    std::size_t busy_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace installer
