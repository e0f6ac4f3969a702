#pragma once

#include "backends/win32/windows_api.h"

#include "engine/http_transfer.h"

#include <cstdint>
#include <string>
#include <wininet.h>

namespace installer::wininet {

// The headers a GET sends, and those of the answer as read from its request.

// What the request asks for besides the address.
std::wstring RequestHeaders(const TransferRequest& request);

// A header of the answer as text; empty when it is absent.
// The value of the header's occurrence number index (0: the first); empty
// when there is no such occurrence.
std::wstring QueryText(HINTERNET request, DWORD what, DWORD index = 0);

// True when any Content-Encoding header names something other than identity.
bool IsEncoded(HINTERNET request);

int QueryStatus(HINTERNET request);

std::int64_t ParseLength(const std::wstring& text);

}  // namespace installer::wininet
