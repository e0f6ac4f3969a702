#pragma once

#include "engine/narrow_string.h"

namespace installer {

// What Windows can hold as a file name, and when two manifest entries name
// one file there. Entries are relative paths in the code page with '\' (or
// '/') between components.

// False when some component of the entry holds one of <>:"|?* or a control
// character (0x00-0x1F), ends with a dot or a space, or is a reserved device
// name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, alone or
// before an extension: "nul.tar.gz"; Windows' superscript ports COM¹ and the
// like have no byte in the code page). Empty components (a leading, trailing
// or doubled separator) and the components "." and ".." pass here: whether
// the entry may have them is for the path rules (EntryLeavesDestination).
bool IsWindowsName(const NarrowString& entry);

// A key under which two entries are equal exactly when Windows takes them
// for one file: separators written as '\', trailing dots and spaces dropped
// from every component ("readme.txt. " is "readme.txt") and letters lower-
// cased with LowerCaseChar (engine/codepage.h), folder names as well as the file's. Empty, "."
// and ".." components stay as they are, and device names are not told
// apart from files: the promise holds for entries without either.
NarrowString WindowsNameKey(const NarrowString& entry);

}  // namespace installer
