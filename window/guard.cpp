/*
 * Stops exceptions at the boundaries of event handlers and program start-up and turns them into
 * error boxes. Both paths look for the innermost message first, then show it through a helper that
 * swallows a failure of the box itself.
 */
#include "guard.h"

#include <QString>

#include "error_box.h"
#include "errors.h"

namespace installer {

namespace {

void ShowQuietly(ErrorBox& errorBox, const std::string& messageUtf8) noexcept
{
    try {
        errorBox.Show(QString::fromStdString(messageUtf8));
    } catch (...) {
        // A box that cannot be shown leaves nothing else to tell the user with.
    }
}

}  // namespace

std::string ExceptionMessage(const std::exception& error)
{
    try {
        // Returns normally when nothing is nested, so control then reaches the error's own text.
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        std::string message = ExceptionMessage(inner);
        // An empty inner text falls back one level outward: "copy failed" wrapping "" gives "copy
        // failed".
        if (!message.empty())
            return message;
    } catch (...) {
    }
    return error.what();
}

void RunHandler(ErrorBox& errorBox, const std::function<void()>& handler) noexcept
{
    // AbortError must be caught before std::exception, or it would be shown.
    try {
        handler();
    } catch (const AbortError&) {
    } catch (const std::exception& error) {
        ShowQuietly(errorBox, ExceptionMessage(error));
    } catch (...) {
        ShowQuietly(errorBox, std::string());
    }
}

int RunStartup(ErrorBox& errorBox, const std::function<void()>& steps) noexcept
{
    try {
        steps();
    } catch (const std::exception& error) {
        ShowQuietly(errorBox, ExceptionMessage(error));
    } catch (...) {
        ShowQuietly(errorBox, std::string());
    }
    return 0;
}

}  // namespace installer
