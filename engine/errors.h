#pragma once

#include <stdexcept>
#include <string>

namespace installer {

// An error raised by a platform facility (a folder or file that cannot be
// made). It ends the event handler that ran into it; the window shows its
// message in an error box and stays open. The message is UTF-8.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends an event handler silently: no error box.
class AbortError : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace installer
