#pragma once

#include "ui/logic/destination_roots.h"

#include "engine/install_workflow.h"

#include <optional>
#include <string>

namespace installer {

class Clock;
class FileSystem;
class HttpTransfer;
class LogFile;
class Shell;

// What a window works with, handed in so that tests can replace each part.
// FolderChooser and ErrorBox are the window's own seams, which speak its
// toolkit's handles and texts; each window names its kind FormServices.
template <typename FolderChooser, typename ErrorBox>
struct BasicFormServices {
    Shell& shell;
    FolderChooser& folderChooser;
    ErrorBox& errorBox;
    FileSystem& fileSystem;
    const Clock& clock;
    HttpTransfer& http;
    DestinationRoots roots;
    // How the installation trusts the server, from the program entry.
    InstallSettings trust = {};
    // From the command line: the log file, and the destination in place of
    // the proposed one.
    LogFile* logFile = nullptr;
    std::optional<std::u16string> destination = {};
};

}  // namespace installer
