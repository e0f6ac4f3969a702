#pragma once

#include <memory>
#include <string>

#include "engine/http_transfer.h"

namespace installer {

struct CurlTransferOptions {
    TransferTimeouts timeouts;
    // Certificate authorities to trust instead of the system's store. Tests
    // hand in their own; nothing turns certificate checking off.
    std::string caFile;
};

// HTTP GET on libcurl: one transfer session whose one easy handle serves
// every file, so that connections, resolved names and buffers are reused
// from file to file. Proxies come from libcurl's usual environment
// (http_proxy, no_proxy). One thread only.
class CurlTransfer : public HttpTransfer {
public:
    explicit CurlTransfer(CurlTransferOptions options = {});
    ~CurlTransfer() override;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override;

private:
    struct Session;
    bool SetSessionOptions(Session& session) const;

    CurlTransferOptions options_;
    std::unique_ptr<Session> session_;
};

}  // namespace installer
