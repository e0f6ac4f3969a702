#pragma once

#include "engine/failure_reason.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace installer {

// An error raised by a platform facility (a folder or file that cannot be
// made). It ends the event handler that ran into it; the window shows its
// message in an error box and stays open. The message is UTF-8; the detail
// is the system's own code and words, when it gave them.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& message, PlatformDetail detail = {})
        : std::runtime_error(message), detail_(std::move(detail))
    {
    }
    const PlatformDetail& Detail() const { return detail_; }

private:
    PlatformDetail detail_;
};

// Ends an event handler silently: no error box.
class AbortError : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace installer
