#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http_transfer.h"

namespace installer {

// Limits that keep a transfer from hanging on a silent server or network.
struct TransferTimeouts {
    std::chrono::milliseconds connect{60000};
    // Longest stretch without a received byte; whole seconds on libcurl.
    std::chrono::seconds idle{60};
};

// HTTP GET on libcurl. Each Get uses an easy handle of its own; what outlives
// a call is the pool of idle keep-alive connections, so that many small files
// from one server share a connection. Proxies come from libcurl's usual
// environment (http_proxy, no_proxy). One thread only.
class CurlTransfer : public HttpTransfer {
public:
    explicit CurlTransfer(TransferTimeouts timeouts = {});
    ~CurlTransfer() override;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    TransferStatus Get(const std::string& address, const BodySink& sink) override;

private:
    struct Pool;

    TransferTimeouts timeouts_;
    bool globalReady_ = false;
    std::unique_ptr<Pool> pool_;
};

}  // namespace installer
