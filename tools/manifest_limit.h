#pragma once

#include "tools/manifest_writer.h"
#include "tools/smaller_ways.h"

#include <cstddef>
#include <vector>

namespace installer {

// Keeps the manifest within what installers accept: drops the patches from
// the oldest earlier publication first, then (should that not do) the
// largest copies, and says so.
// otherBytes: the rest of the manifest's bytes.
void FitTheLimit(MadeWays& made, std::size_t otherBytes, const std::vector<EarlierPublication>& earlier,
                 const Notice& notice);

}  // namespace installer
