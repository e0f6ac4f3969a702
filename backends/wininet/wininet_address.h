#pragma once

#include "backends/win32/windows_api.h"

#include <string>
#include <wininet.h>

namespace installer::wininet {

// Where a request goes: the parts of its address, and the next address when
// the answer is a redirection.

bool IsRedirection(int status);

// An address of a redirection, made absolute against the address it came from.
std::wstring Combine(const std::wstring& base, const std::wstring& location);

// The parts of an address that a request needs.
struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query, without a fragment
};

bool Crack(const std::wstring& address, Target& target);

}  // namespace installer::wininet
