#pragma once

#include "engine/sha256.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace installer {

// SHA-256 of a stream, computed on a thread of its own once the stream
// outgrows one chunk, so that receiving and writing a large file overlap
// with hashing it. A short stream is hashed on the caller's thread when its
// digest is asked for. Meant to be kept and reused: its thread and chunks
// live as long as it does. Used from one thread at a time.
class BackgroundSha256 {
public:
    BackgroundSha256() = default;
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void Update(std::string_view bytes);
    // The digest in lower-case hex; ends the hash (see Reset).
    std::string HexDigest();
    // Starts a new hash.
    void Reset();

    // Bytes per chunk handed to the hashing thread.
    static constexpr std::size_t kChunk = std::size_t{256} * 1024;

private:
    void Submit();
    // Waits until the hashing thread has hashed every chunk handed to it.
    void Drain();
    void HashChunks();

    Sha256 hash_;  // touched by the hashing thread only while it is busy
    std::vector<char> filling_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> full_;
    std::vector<std::vector<char>> spare_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace installer
