#pragma once

#include <exception>
#include <functional>
#include <string>

namespace installer {

class ErrorBox;

// The message of the innermost nested exception that has one, else the
// exception's own (UTF-8).
std::string ExceptionMessage(const std::exception& error);

// Runs one event handler so that nothing it throws reaches the event loop:
// an AbortError ends it silently, any other error is shown in the error box
// (an object that is no std::exception with an empty text) and the window
// goes on.
void RunHandler(ErrorBox& errorBox, const std::function<void()>& handler) noexcept;

// The program's guarded start-up block: a std::exception (AbortError
// included) is shown with its message, any other thrown object as an error
// box with no text. Returns the exit code, 0 in every case.
int RunStartup(ErrorBox& errorBox, const std::function<void()>& steps) noexcept;

}  // namespace installer
