/*
 * Folds the failure categories of the engine into the few exit codes a script can test, so unlike
 * causes share one number.
 */
#include "ui/logic/exit_codes.h"

namespace installer {

ExitCode ExitCodeFor(FailureCategory category)
{
    // Every category has its case, so the compiler names one that has none
    // (-Wswitch).
    switch (category) {
    case FailureCategory::kNone:
        return ExitCode::kInstalled;
    case FailureCategory::kUnknown:
    case FailureCategory::kNoSession:
        return ExitCode::kInternalError;
    case FailureCategory::kNoConnection:
    case FailureCategory::kConnectionLost:
    case FailureCategory::kTimedOut:
    // A certificate that could not be checked counts as a failed connection (4), not as a refused
    // manifest (5).
    case FailureCategory::kCertificate:
        return ExitCode::kNoConnection;
    case FailureCategory::kNotAManifest:
    case FailureCategory::kBadSignature:
    case FailureCategory::kOlderPublication:
    case FailureCategory::kFuturePublication:
    case FailureCategory::kExpiredPublication:
    case FailureCategory::kRetiredKey:
        return ExitCode::kManifestRefused;
    case FailureCategory::kRefusedAddress:
    case FailureCategory::kServerStatus:
    case FailureCategory::kUnexpectedAnswer:
    case FailureCategory::kTooLarge:
    case FailureCategory::kUndecodable:
    case FailureCategory::kCheckMismatch:
    case FailureCategory::kBadName:
        return ExitCode::kFileFailed;
    // The category alone decides: a folder that a full disk kept from being made still gives 3,
    // not 7.
    case FailureCategory::kFolderNotMade:
        return ExitCode::kFolderNotMade;
    case FailureCategory::kCannotCreate:
    case FailureCategory::kWriteFailed:
    case FailureCategory::kTooManyOpenFiles:
        return ExitCode::kNoAccess;
    case FailureCategory::kCancelled:
        return ExitCode::kCancelled;
    }
    // Reached only by a value outside the enumerators, which a cast can produce; it must not pass
    // for success.
    return ExitCode::kInternalError;
}

}  // namespace installer
