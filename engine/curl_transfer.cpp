#include "curl_transfer.h"

#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <string_view>
#include <utility>

namespace installer {

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// libcurl would guess "http" for an address without a scheme; such an address
// is not opened at all.
bool HasWebScheme(const std::string& address)
{
    const auto startsWith = [&address](std::string_view scheme) {
        if (address.size() < scheme.size())
            return false;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i])
                return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// What the body callback shares with Get.
struct Receipt {
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    bool started = false;
    std::exception_ptr error;
};

// Called by libcurl with the body of the final answer (the bodies of followed
// redirections are skipped by libcurl itself). Exceptions must not cross
// libcurl, so they are kept for Get.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Receipt& receipt = *static_cast<Receipt*>(user);
    const size_t length = size * count;
    if (length == 0)
        return 0;
    if (!receipt.started) {
        long status = 0;
        curl_easy_getinfo(receipt.handle, CURLINFO_RESPONSE_CODE, &status);
        // An error page is never handed on.
        if (!IsSuccess(status))
            return 0;
        receipt.started = true;
    }
    try {
        return (*receipt.sink)(std::string_view(data, length)) ? length : 0;
    } catch (...) {
        receipt.error = std::current_exception();
        return 0;
    }
}

HeaderList RequestHeaders()
{
    HeaderList list;
    for (const char* header : {"Cache-Control: no-cache", "Pragma: no-cache"}) {
        curl_slist* longer = curl_slist_append(list.get(), header);
        if (!longer)
            return nullptr;
        static_cast<void>(list.release());
        list.reset(longer);
    }
    return list;
}

}  // namespace

// Idle connections (and resolved names) kept between calls.
struct CurlTransfer::Pool {
    std::unique_ptr<CURLSH, ShareCleanup> share;
};

CurlTransfer::CurlTransfer(TransferTimeouts timeouts) : timeouts_(timeouts)
{
    globalReady_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!globalReady_)
        return;
    CURLSH* share = curl_share_init();
    if (!share)
        return;
    pool_ = std::make_unique<Pool>();
    pool_->share.reset(share);
    // One thread only, so the share needs no lock functions.
    if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
        pool_.reset();
}

CurlTransfer::~CurlTransfer()
{
    pool_.reset();
    if (globalReady_)
        curl_global_cleanup();
}

TransferStatus CurlTransfer::Get(const std::string& address, const BodySink& sink)
{
    if (!pool_)
        return TransferStatus::kNoSession;
    if (!HasWebScheme(address))
        return TransferStatus::kNotOpened;
    // Declared before the handle that refers to it, so it is released after it.
    HeaderList headers = RequestHeaders();
    EasyHandle easy(curl_easy_init());
    if (!headers || !easy)
        return TransferStatus::kNoSession;
    CURL* handle = easy.get();

    Receipt receipt;
    receipt.handle = handle;
    receipt.sink = &sink;

    const long idleSeconds = static_cast<long>(timeouts_.idle.count());
    const bool configured =
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SHARE, pool_->share.get()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count())) ==
            CURLE_OK &&
        // Fewer than 1 byte a second over the idle time: nothing arrived.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds > 0 ? idleSeconds : 1L) == CURLE_OK &&
        // Time-outs by signal would disturb the window's process.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kTransferPieceSize)) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receipt) == CURLE_OK;
    if (!configured)
        return TransferStatus::kNoSession;

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The connection goes back to the pool before anything else happens.
    easy.reset();
    headers.reset();

    if (receipt.error)
        std::rethrow_exception(receipt.error);
    // A final 2xx answer that failed before its first byte was opened too.
    if (receipt.started || IsSuccess(status))
        return result == CURLE_OK ? TransferStatus::kComplete : TransferStatus::kBroken;
    return TransferStatus::kNotOpened;
}

}  // namespace installer
