#pragma once

#include <string>

namespace installer {

// The text of the error box: the message with a full stop appended when its
// last character has a code above that of the full stop.
std::u16string WithFullStop(std::u16string message);

// The error box holds at most this many lines of this many characters, so
// that it fits a 1024x768 screen with its OK button.
inline constexpr int kErrorBoxLines = 8;
inline constexpr int kErrorBoxLineLength = 80;

// The message as the box can hold it: one longer than kErrorBoxLines lines
// (a line break ends a line, a long line wraps every kErrorBoxLineLength
// characters) keeps its start and its end, the two ends of a path among
// them, with "…" in place of the middle. Then a run of more than
// kErrorBoxLineLength characters without a space or line break (a long path)
// is broken into lines of that length, since a box wraps only between
// words. Characters stay whole.
std::u16string ShortenedForBox(const std::u16string& message);

// What both windows' error boxes show: the message shortened, then with the
// full stop.
std::u16string ErrorBoxText(const std::u16string& message);

// The title of the error box: the executable's file name without its folder,
// cut at its first full stop, every character after the first in lower case.
std::u16string ApplicationTitle(const std::u16string& executablePath);

}  // namespace installer
