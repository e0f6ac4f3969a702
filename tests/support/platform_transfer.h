#pragma once

// The platform's own HTTP client, for the tests that drive it: WinINet on
// Windows, libcurl elsewhere.
#if defined(_WIN32)
#include "backends/wininet/wininet_transfer.h"
#else
#include "backends/curl/curl_transfer.h"
#endif

namespace installer::testing {

#if defined(_WIN32)
using PlatformTransfer = WinInetTransfer;
using PlatformTransferOptions = WinInetTransferOptions;
#else
using PlatformTransfer = CurlTransfer;
using PlatformTransferOptions = CurlTransferOptions;
#endif

}  // namespace installer::testing
