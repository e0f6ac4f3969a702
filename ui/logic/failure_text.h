#pragma once

#include "engine/failure_reason.h"
#include "engine/narrow_string.h"

namespace installer {

// Why a run failed, in plain Russian words for the status bar, as code-page
// text: "Сервер ответил 404 (файл не найден)", "Нет данных от сервера 60 с".
// Made from the reason's category, its HTTP status and, for the file
// system's failures, the system's error code; the libraries' and the
// system's own words never go into it. Empty for kNone.
NarrowString FailureText(const FailureReason& reason);

}  // namespace installer
