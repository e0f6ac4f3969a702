#include "tools/manifest_limit.h"

#include "engine/limits.h"
#include "engine/manifest.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

namespace {

// The bytes of the lines alone, without their section's header.
std::size_t LineBytes(const WrittenWays& ways, const char* section)
{
    return SmallerWaysSections(ways).size() - (std::string_view(section).size() + 4);
}

}  // namespace

void FitTheLimit(MadeWays& made, std::size_t otherBytes, const std::vector<EarlierPublication>& earlier,
                 const Notice& notice)
{
    const std::size_t limit = static_cast<std::size_t>(kMaxManifestBytes);
    WrittenWays& ways = made.ways;
    std::size_t bytes = otherBytes + SmallerWaysSections(ways).size();
    while (bytes > limit && !ways.patches.empty()) {
        std::size_t oldest = made.patchEarlier.front();
        for (const std::size_t e : made.patchEarlier) {
            if (earlier[e].number < earlier[oldest].number)
                oldest = e;
        }
        std::size_t dropped = 0;
        for (std::size_t p = ways.patches.size(); p-- > 0 && bytes > limit;) {
            if (made.patchEarlier[p] != oldest)
                continue;
            bytes -= LineBytes({std::nullopt, {}, {ways.patches[p]}}, kPatchesSection);
            ways.patches.erase(ways.patches.begin() + static_cast<std::ptrdiff_t>(p));
            made.patchEarlier.erase(made.patchEarlier.begin() + static_cast<std::ptrdiff_t>(p));
            ++dropped;
        }
        bytes = otherBytes + SmallerWaysSections(ways).size();
        if (notice)
            notice("left out " + std::to_string(dropped) + " patch(es) from \"" + earlier[oldest].folder.string() +
                   "\" (publication " + std::to_string(earlier[oldest].number) +
                   "): the manifest would be larger than the " + std::to_string(limit) + " bytes installers accept");
    }
    if (bytes <= limit)
        return;
    std::vector<std::size_t> largestFirst(ways.copies.size());
    for (std::size_t i = 0; i < largestFirst.size(); ++i)
        largestFirst[i] = i;
    std::stable_sort(largestFirst.begin(), largestFirst.end(),
                     [&](std::size_t a, std::size_t b) { return ways.copies[a].size > ways.copies[b].size; });
    std::set<std::size_t> dropped;
    for (const std::size_t i : largestFirst) {
        if (bytes <= limit)
            break;
        bytes -= LineBytes({std::nullopt, {ways.copies[i]}, {}}, kCompressedSection);
        dropped.insert(i);
    }
    std::vector<CopyLine> kept;
    for (std::size_t i = 0; i < ways.copies.size(); ++i) {
        if (dropped.count(i) == 0)
            kept.push_back(ways.copies[i]);
    }
    ways.copies = std::move(kept);
    if (std::none_of(ways.copies.begin(), ways.copies.end(), [](const CopyLine& line) { return line.dictionary; }))
        ways.dictionary.reset();
    if (notice)
        notice("left out " + std::to_string(dropped.size()) +
               " compressed copies: the manifest would be larger than the " + std::to_string(limit) +
               " bytes installers accept");
}

}  // namespace installer
