#pragma once

#include "engine/http_transfer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

struct CurlTransferOptions {
    TransferTimeouts timeouts;
    // Certificate authorities to trust instead of the system's store. Tests
    // hand in their own; nothing turns certificate checking off.
    std::string caFile;
    // The User-Agent header of every request; empty: none is sent.
    std::string userAgent{};
};

// HTTP GET on libcurl: one multi session whose connections, resolved names
// and easy handles (a few, each reused) serve every file. GETs run side by
// side over up to limits.connections connections to a server; over https,
// HTTP/2 when the server offers it by ALPN, with up to limits.streams
// transfers on one connection; plain http stays HTTP/1.1. Proxies come from
// libcurl's usual environment (http_proxy, no_proxy). One thread only.
class CurlTransfer : public HttpTransfer, private ConcurrentTransfer {
public:
    explicit CurlTransfer(CurlTransferOptions options = {}, TransferLimits limits = {});
    ~CurlTransfer() override;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override;
    ConcurrentTransfer* Concurrent() override { return this; }

private:
    struct Session;

    int Limit(std::string_view address) const override;
    void Start(TransferId id, const TransferRequest& request, TransferReceiver& receiver) override;
    std::optional<EndedTransfer> Next() override;
    void Abort(TransferId id) override;

    CurlTransferOptions options_;
    TransferLimits limits_;
    std::unique_ptr<Session> session_;
};

}  // namespace installer
