#pragma once

#include <exception>
#include <functional>
#include <string>

namespace installer {

// Where an error that ended an event handler or the start-up is shown.
class ErrorReporter {
public:
    virtual ~ErrorReporter();
    // The error's own message, without the full stop the box adds.
    virtual void ShowError(const std::u16string& message) = 0;
};

// The message of the innermost nested exception that has one, else the
// exception's own (UTF-8).
std::string ExceptionMessage(const std::exception& error);

// Runs one event handler so that nothing it throws reaches the event loop:
// an AbortError ends it silently, any other error is shown (an object that is
// no std::exception with an empty text) and the window goes on.
void RunHandler(ErrorReporter& errors, const std::function<void()>& handler) noexcept;

// The program's guarded start-up block: a std::exception (AbortError
// included) is shown with its message, any other thrown object with an empty
// text. Returns the exit code, 0 in every case.
int RunStartup(ErrorReporter& errors, const std::function<void()>& steps) noexcept;

}  // namespace installer
