#pragma once

#include <string>

namespace installer {

// The text of the error box: the message with a full stop appended when its
// last character has a code above that of the full stop.
std::u16string WithFullStop(std::u16string message);

// The title of the error box: the executable's file name without its folder,
// cut at its first full stop, every character after the first in lower case.
std::u16string ApplicationTitle(const std::u16string& executablePath);

}  // namespace installer
