#pragma once

#include <memory>

#include "engine/http_transfer.h"

namespace installer {

struct WinInetTransferOptions {
    TransferTimeouts timeouts;
};

// HTTP GET on WinINet: one Internet session serves every file, so that
// WinINet keeps connections from file to file. The system's proxy settings
// apply. WinINet's calls block; they run on a thread of their own while the
// calling thread keeps the receiver's pulse, and closing the request's handle
// from the calling thread ends a call that blocks. One calling thread only.
class WinInetTransfer : public HttpTransfer {
public:
    explicit WinInetTransfer(WinInetTransferOptions options = {});
    ~WinInetTransfer() override;
    WinInetTransfer(const WinInetTransfer&) = delete;
    WinInetTransfer& operator=(const WinInetTransfer&) = delete;

    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override;

private:
    struct Session;

    WinInetTransferOptions options_;
    std::unique_ptr<Session> session_;
};

}  // namespace installer
