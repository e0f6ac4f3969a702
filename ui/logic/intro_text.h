#pragma once

#include "engine/narrow_string.h"

namespace installer {

// The introductory text of the log box as designed: 15 lines joined by CR LF,
// naming the default product word "Krobit", the given web-site address
// (lines 7 and 13) and support e-mail address (line 8).
NarrowString IntroText(const NarrowString& siteAddress, const NarrowString& supportEmail);

}  // namespace installer
