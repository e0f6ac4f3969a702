#pragma once

#include "engine/downloader.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>

// The downloader's way through a transfer without concurrent GETs; only the
// downloader's files include this.

namespace installer {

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

}  // namespace installer
