#pragma once

#include "engine/failure_reason.h"

namespace installer {

// The exit codes of a silent run, which scripts test: frozen once shipped
// (docs/administrators.md lists them). The window always exits with 0.
enum class ExitCode {
    kInstalled = 0,
    kInternalError = 1,
    kUsage = 2,
    kFolderNotMade = 3,     // the destination (or a folder in it) could not be made
    kNoConnection = 4,      // no connection or no answer from the site
    kManifestRefused = 5,   // not a manifest, signature, older, future-dated, expired, retired key
    kFileFailed = 6,        // a request failed: server status, size, hash, name
    kNoAccess = 7,          // disk full, no access (the log file included), too many open files
    kCancelled = 8,         // SIGINT, SIGTERM, Ctrl+C or WM_CLOSE
    kUpdateAvailable = 10,  // --check alone: a listed file differs from the one in place
};

// The exit code of a run that ended for this reason; kInstalled for kNone.
ExitCode ExitCodeFor(FailureCategory category);

}  // namespace installer
