#pragma once

#include "engine/narrow_string.h"

namespace installer {

// The introductory text of the log box as designed: the product's text (by
// default 15 lines naming the default product word "Krobit") with CR LF line
// breaks, the given web-site address and support e-mail address in the
// places the text marks for them (lines 7, 13 and 8 of the default text).
NarrowString IntroText(const NarrowString& siteAddress, const NarrowString& supportEmail);

}  // namespace installer
