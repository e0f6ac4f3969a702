#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace installer {

// Why a download or an installation failed, in categories a window can put
// in plain words whatever the platform.
enum class FailureCategory {
    kNone,       // no failure
    kUnknown,    // a failure nobody told the reason of
    kNoSession,  // the platform's HTTP client could not start
    // An address that is not opened: not http or https, or a redirection to
    // another scheme, or from https to http.
    kRefusedAddress,
    // The server answered with a status other than 2xx (httpStatus), or
    // redirected more than ten times.
    kServerStatus,
    kNoConnection,    // no connection could be made: refused, unknown host
    kConnectionLost,  // the connection broke, or the body ended before its length
    kTimedOut,        // no connection or answer in time, or a transfer that stalled
    kCertificate,     // the TLS handshake failed: a certificate that could not be checked
    // An answer that is not the file: an empty one, or partial content not
    // asked for or not the part asked for.
    kUnexpectedAnswer,
    kTooLarge,       // a body larger than a download may be
    kUndecodable,    // a compressed body that cannot be decoded (on Windows, any)
    kCheckMismatch,  // not of the size or SHA-256 that the manifest lists
    // Ended by the program: the window's Cancel or close, or a receiver that
    // refused the answer (the downloader then tells why).
    kCancelled,
    // A name this system cannot hold (characters the code page lacks), or a
    // manifest entry naming a place outside the destination.
    kBadName,
    kFolderNotMade,  // a folder could not be made
    kCannotCreate,   // a file could not be created or replaced
    kWriteFailed,    // a file could not be written: a full disk or another write error
    // A file could not be opened: the process has as many files open as
    // the system lets it.
    kTooManyOpenFiles,
    kNotAManifest,  // the manifest is not one to install from
    // The manifest's signature does not verify with the build's keys, or the
    // manifest retires a key that its signer may not retire.
    kBadSignature,
    // A signed manifest of an older publication than the one installed: a
    // replay, which would put older files back.
    kOlderPublication,
    // A signed manifest dated more than a day after the installer's clock.
    kFuturePublication,
    kExpiredPublication,  // a signed manifest whose publication has expired
    // A manifest signed by a key that a publication of the maker's retired.
    kRetiredKey,
};

// What a library or the system said of a failure: its own code and words.
struct PlatformDetail {
    // 0 when it said nothing.
    std::int64_t code = 0;
    // UTF-8; empty when it said nothing.
    std::string text{};
    friend bool operator==(const PlatformDetail&, const PlatformDetail&) = default;
};

struct FailureReason {
    FailureCategory category = FailureCategory::kNone;
    // The final answer's HTTP status; 0 when no answer came.
    int httpStatus = 0;
    // The HTTP library's reason: libcurl's CURLcode with its error text, or
    // WinINet's error with the system's text for it.
    PlatformDetail transfer{};
    // The file system's reason: errno or the Windows error, with the
    // system's text for it.
    PlatformDetail file{};
};

// What the local file system's own error (FailureReason::file) says, as the
// platform's back end reads its codes: a full disk (or quota), or a refusal
// (no permission, a read-only or locked file).
bool IsDiskFull(const PlatformDetail& file);
bool IsAccessDenied(const PlatformDetail& file);
// The process has as many files open as it may.
bool IsTooManyOpenFiles(const PlatformDetail& file);

// A failure of the file system's, with its reason. Built field by field:
// GCC takes an empty braced transfer detail for one read uninitialised.
inline FailureReason FileFailure(FailureCategory category, PlatformDetail file, int httpStatus = 0)
{
    FailureReason reason;
    reason.category = category;
    reason.httpStatus = httpStatus;
    reason.file = std::move(file);
    return reason;
}

}  // namespace installer
