#include "ui/logic/handler_guard.h"

#include "engine/codepage.h"
#include "engine/errors.h"

namespace installer {

namespace {

void ShowQuietly(ErrorReporter& errors, const std::string& messageUtf8) noexcept
{
    try {
        errors.ShowError(Utf8ToUtf16(messageUtf8));
    } catch (...) {
        // A box that cannot be shown leaves nothing else to tell the user with.
    }
}

}  // namespace

ErrorReporter::~ErrorReporter() = default;

std::string ExceptionMessage(const std::exception& error)
{
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        std::string message = ExceptionMessage(inner);
        if (!message.empty())
            return message;
    } catch (...) {
    }
    return error.what();
}

void RunHandler(ErrorReporter& errors, const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (const AbortError&) {
    } catch (const std::exception& error) {
        ShowQuietly(errors, ExceptionMessage(error));
    } catch (...) {
        ShowQuietly(errors, std::string());
    }
}

int RunStartup(ErrorReporter& errors, const std::function<void()>& steps) noexcept
{
    try {
        steps();
    } catch (const std::exception& error) {
        ShowQuietly(errors, ExceptionMessage(error));
    } catch (...) {
        ShowQuietly(errors, std::string());
    }
    return 0;
}

}  // namespace installer
