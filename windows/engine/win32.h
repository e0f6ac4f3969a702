#pragma once

// <windows.h> for the Windows build. Every call names its wide form (W)
// outright, so the macros that would rename the engine's own methods of the
// same names go.
#include <windows.h>

#undef CreateFile
