#pragma once

#include "engine/http_transfer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

struct WinInetTransferOptions {
    TransferTimeouts timeouts;
    // The agent of the Internet session, sent as the User-Agent header of
    // every request (ASCII); empty: none is sent.
    std::string userAgent{};
};

// HTTP GET on WinINet: one Internet session serves every file, so that
// WinINet keeps connections from file to file. The system's proxy settings
// apply. WinINet's calls block; they run on a thread of their own while the
// calling thread keeps the receiver's pulse, and closing the request's handle
// from the calling thread ends a call that blocks. GETs side by side each
// run on a worker thread of their own, up to limits.connections, with the
// process's connections per server raised to that many and HTTP/2 asked for
// where the system has it; their receivers are still called on the calling
// thread only, from within Next. One calling thread only.
class WinInetTransfer : public HttpTransfer, private ConcurrentTransfer {
public:
    explicit WinInetTransfer(WinInetTransferOptions options = {}, TransferLimits limits = {});
    ~WinInetTransfer() override;
    WinInetTransfer(const WinInetTransfer&) = delete;
    WinInetTransfer& operator=(const WinInetTransfer&) = delete;

    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override;
    ConcurrentTransfer* Concurrent() override { return limits_.connections > 1 ? this : nullptr; }

private:
    struct Session;
    struct Worker;

    int Limit(std::string_view address) const override;
    void Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver) override;
    std::optional<EndedTransfer> Next() override;
    void Abort(TransferId id) override;

    WinInetTransferOptions options_;
    TransferLimits limits_;
    std::unique_ptr<Session> session_;
};

}  // namespace installer
