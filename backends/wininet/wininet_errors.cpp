#include "backends/wininet/wininet_errors.h"

#include "backends/win32/wide_text.h"

#include <wininet.h>

namespace installer::wininet {

namespace {

// The category of an error of WinINet's.
FailureCategory CategoryOf(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return FailureCategory::kRefusedAddress;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_SERVER_UNREACHABLE:
    case ERROR_INTERNET_PROXY_SERVER_UNREACHABLE:
        return FailureCategory::kNoConnection;
    case ERROR_INTERNET_TIMEOUT:
        return FailureCategory::kTimedOut;
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return FailureCategory::kConnectionLost;
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return FailureCategory::kCertificate;
    default:
        return FailureCategory::kUnknown;
    }
}

}  // namespace

TransferResult Failed(TransferStatus status, int httpStatus, DWORD error)
{
    return {status, httpStatus, CategoryOf(error), {error, SystemErrorText(error, L"wininet.dll")}};
}

}  // namespace installer::wininet
