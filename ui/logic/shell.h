#pragma once

#include "engine/narrow_string.h"

namespace installer {

// The desktop's "open this item with its default handler" call: a folder opens
// in the file manager, a "www." address in the web browser, a program starts.
// It never waits for the item and reports no failure.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void Open(const NarrowString& target) = 0;
};

}  // namespace installer
