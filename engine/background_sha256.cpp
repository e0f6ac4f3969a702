#include "engine/background_sha256.h"

#include <algorithm>

namespace installer {

namespace {

// Chunks waiting for the hashing thread before the stream waits for it: the
// memory stays a few chunks whatever the speed of either side.
constexpr std::size_t kMaxWaiting = 2;

}  // namespace

BackgroundSha256::~BackgroundSha256()
{
    if (!worker_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BackgroundSha256::Update(std::string_view bytes)
{
    while (!bytes.empty()) {
        // Grows with what comes, up to a chunk: a small file's hash, of which
        // many may be in flight at once, holds little more than the file.
        const std::size_t take = std::min(bytes.size(), kChunk - filling_.size());
        const std::size_t needed = filling_.size() + take;
        if (needed > filling_.capacity())
            filling_.reserve(std::min(kChunk, std::max(needed, 2 * filling_.capacity())));
        filling_.insert(filling_.end(), bytes.data(), bytes.data() + take);
        bytes.remove_prefix(take);
        if (filling_.size() == kChunk)
            Submit();
    }
}

void BackgroundSha256::Submit()
{
    if (!worker_.joinable()) {
        // The hashing thread hands chunks back without allocating.
        spare_.reserve(kMaxWaiting + 2);
        worker_ = std::thread([this] { HashChunks(); });
    }
    std::vector<char> next;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return full_.size() < kMaxWaiting; });
        full_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    filling_ = std::move(next);
    filling_.clear();
}

void BackgroundSha256::HashChunks()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
        if (full_.empty())
            return;
        std::vector<char> chunk = std::move(full_.front());
        full_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();
        hash_.Update(std::string_view(chunk.data(), chunk.size()));
        chunk.clear();
        lock.lock();
        spare_.push_back(std::move(chunk));
        busy_ = false;
        changed_.notify_all();
    }
}

void BackgroundSha256::Drain()
{
    if (!worker_.joinable())
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return full_.empty() && !busy_; });
}

std::string BackgroundSha256::HexDigest()
{
    Drain();
    hash_.Update(std::string_view(filling_.data(), filling_.size()));
    filling_.clear();
    return hash_.HexDigest();
}

void BackgroundSha256::Reset()
{
    Drain();
    filling_.clear();
    hash_.Reset();
}

}  // namespace installer
