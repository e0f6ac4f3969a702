#pragma once

// <windows.h> for the window. Every call names its wide form (W) outright, so
// the macro that would rename the engine's FileSystem::CreateFile goes.
#include <windows.h>
// The common controls, after the types they are built of.
#include <commctrl.h>

#undef CreateFile
