#pragma once

#include <string>

namespace installer::qt {

// Holds back the toolkit's messages while the application object is built.
// Where no window system can be reached the toolkit reports it on several
// lines and aborts the program; with the guard in place the program ends
// instead with one line on standard error and exit code 0, as every other
// start-up failure ends. Release() restores the usual message handling and
// passes on what was held back.
class ToolkitStartGuard {
public:
    explicit ToolkitStartGuard(std::string programName);
    ~ToolkitStartGuard();
    ToolkitStartGuard(const ToolkitStartGuard&) = delete;
    ToolkitStartGuard& operator=(const ToolkitStartGuard&) = delete;

    void Release();
};

}  // namespace installer::qt
