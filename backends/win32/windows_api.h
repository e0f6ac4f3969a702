#pragma once

// <windows.h> for the Windows build. Every call names its wide form (W)
// outright, so the macro that would rename the engine's own
// FileSystem::CreateFile goes.
// Winsock 2 first: <windows.h> alone brings the old winsock.h, after which
// <winsock2.h> (the tests' loopback servers) cannot be included.
#include <winsock2.h>
// Then the rest of the API.
#include <windows.h>
// The common controls, after the types they are built of.
#include <commctrl.h>

#undef CreateFile
