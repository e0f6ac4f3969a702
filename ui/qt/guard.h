#pragma once

#include "ui/logic/handler_guard.h"

#include <functional>

namespace installer::qt {

class ErrorBox;

// The program's guarded start-up block (see handler_guard.h), shown in the
// error box. Returns the exit code, 0 in every case.
int RunStartup(ErrorBox& errorBox, const std::function<void()>& steps) noexcept;

}  // namespace installer::qt
