#include "backends/wininet/wininet_headers.h"

#include "engine/transfer_rules.h"

#include "backends/win32/wide_text.h"

namespace installer::wininet {

std::wstring RequestHeaders(const TransferRequest& request)
{
    std::wstring headers = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    // The file's own bytes: WinINet would decode gzip and deflate but not
    // tell when such a body breaks off early, while a plain body is held
    // against its announced length. A body compressed all the same is
    // refused (ReceiveAnswer).
    if (request.rangeFrom > 0)
        headers += L"Range: bytes=" + std::to_wstring(request.rangeFrom) + L"-\r\n";
    else
        headers += L"Accept-Encoding: identity\r\n";
    return headers;
}

std::wstring QueryText(HINTERNET request, DWORD what, DWORD index)
{
    DWORD size = 0;
    DWORD at = index;
    HttpQueryInfoW(request, what, nullptr, &size, &at);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    at = index;
    if (!HttpQueryInfoW(request, what, text.data(), &size, &at))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

bool IsEncoded(HINTERNET request)
{
    for (DWORD index = 0;; ++index) {
        const std::wstring encoding = QueryText(request, HTTP_QUERY_CONTENT_ENCODING, index);
        if (encoding.empty())
            return false;
        if (!IsIdentityEncoding(WideToUtf8(encoding)))
            return true;
    }
}

int QueryStatus(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    DWORD index = 0;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, &index))
        return 0;
    return static_cast<int>(status);
}

std::int64_t ParseLength(const std::wstring& text)
{
    if (text.empty() || text.size() > 18)
        return -1;
    std::int64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return -1;
        value = value * 10 + (c - L'0');
    }
    return value;
}

}  // namespace installer::wininet
