#pragma once

// <windows.h> for the Windows build. Every call names its wide form (W)
// outright, so the macro that would rename the engine's own
// FileSystem::CreateFile goes.
#include <windows.h>
// The common controls, after the types they are built of.
#include <commctrl.h>

#undef CreateFile
