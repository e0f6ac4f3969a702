#pragma once

#include "backends/win32/windows_api.h"

#include "engine/http_transfer.h"

namespace installer::wininet {

// WinINet's error as a failure: its category, code and the system's words.
TransferResult Failed(TransferStatus status, int httpStatus, DWORD error);

}  // namespace installer::wininet
