/*
 * Turns the end of a request into the next place and way to fetch a file from. OutcomeOf sorts a
 * failure into an outcome, or none when another request would not help. SiteRanking keeps the site
 * order, failed ones last, and each FileWays walks the rows of kWayOrder on one site before moving
 * to another, within its budget of requests.
 */
#include "engine/fetch_ways.h"

#include <algorithm>
#include <iterator>

namespace installer {

std::optional<WayOutcome> OutcomeOf(TransferStatus status, int httpStatus, FailureCategory why)
{
    // These are checked before the status, so a full disk or a cancel is not blamed on the site.
    switch (why) {
    case FailureCategory::kNone:
    case FailureCategory::kNoSession:
    case FailureCategory::kCancelled:
    case FailureCategory::kBadName:
    case FailureCategory::kFolderNotMade:
    case FailureCategory::kCannotCreate:
    case FailureCategory::kWriteFailed:
    case FailureCategory::kTooManyOpenFiles:
        return std::nullopt;
    default:
        break;
    }
    if (status == TransferStatus::kNoSession)
        return std::nullopt;
    if (status == TransferStatus::kNotOpened)
        return httpStatus == 404 ? WayOutcome::kMissing : WayOutcome::kSiteFailed;
    switch (why) {
    case FailureCategory::kCheckMismatch:
    case FailureCategory::kUnexpectedAnswer:
    case FailureCategory::kTooLarge:
    case FailureCategory::kUndecodable:
        return WayOutcome::kBadBody;
    default:
        // Broken off, stalled, a read error.
        return WayOutcome::kSiteFailed;
    }
}

// At least one entry, so that Order().front() exists even for zero sites.
SiteRanking::SiteRanking(std::size_t sites) : failed_(std::max<std::size_t>(sites, 1), false)
{
    for (std::size_t site = 0; site < failed_.size(); ++site)
        order_.push_back(site);
}

void SiteRanking::Failed(std::size_t site)
{
    // A repeated failure moves nothing: of sites 0, 1, 2, failing 0 then 1 leaves 2, 0, 1, and
    // failing 0 again keeps that.
    if (site >= failed_.size() || failed_[site])
        return;
    failed_[site] = true;
    order_.erase(std::find(order_.begin(), order_.end(), site));
    order_.push_back(site);
}

bool SiteRanking::HasFailed(std::size_t site) const { return site < failed_.size() && failed_[site]; }

FileWays::FileWays(Available available, const SiteRanking& ranking)
    : available_(available), budget_(kRequestsPerFile + (available.patch ? 1 : 0) + (available.copy ? 1 : 0)),
      tried_(ranking.Count(), false)
{
    // Has no bound of its own: it relies on a kPlain row, which applies whatever is available.
    while (!Applies(row_))
        ++row_;
    current_ = {ranking.Order().front(), kWayOrder[row_].way};
    tried_[current_.site] = true;
}

bool FileWays::Applies(std::size_t row) const
{
    switch (kWayOrder[row].way) {
    case FetchWay::kPatch:
        return available_.patch;
    case FetchWay::kCopy:
        return available_.copy;
    case FetchWay::kStore:
        return available_.store;
    case FetchWay::kPlain:
        return true;
    }
    return false;
}

bool FileWays::Ask()
{
    if (!MayAsk())
        return false;
    // Counted only when granted, so a refusal leaves the budget as it was.
    ++requests_;
    return true;
}

bool FileWays::SiteLeft(const SiteRanking& ranking) const
{
    return std::any_of(ranking.Order().begin(), ranking.Order().end(),
                       [this](std::size_t site) { return site < tried_.size() && !tried_[site]; });
}

std::optional<FileWays::Step> FileWays::NextSite(const SiteRanking& ranking)
{
    const auto untried = std::find_if(ranking.Order().begin(), ranking.Order().end(),
                                      [this](std::size_t site) { return site < tried_.size() && !tried_[site]; });
    if (untried == ranking.Order().end())
        return std::nullopt;
    // Marked when chosen, so no site is returned twice for one file.
    tried_[*untried] = true;
    // A new site starts again from the first row that applies, since what one site lacks another
    // may hold.
    row_ = 0;
    while (!Applies(row_))
        ++row_;
    return Step{*untried, kWayOrder[row_].way};
}

std::optional<FileWays::Step> FileWays::After(WayOutcome outcome, const SiteRanking& ranking)
{
    // Only looks at the budget; Ask is what spends it.
    if (!MayAsk())
        return std::nullopt;
    const WayRule& rule = kWayOrder[row_];
    const WayStep step = outcome == WayOutcome::kMissing   ? rule.onMissing
                         : outcome == WayOutcome::kBadBody ? rule.onBadBody
                                                           : rule.onSiteFailed;
    std::optional<Step> next;
    if (step == WayStep::kNextWay) {
        std::size_t row = row_ + 1;
        while (row < std::size(kWayOrder) && !Applies(row))
            ++row;
        if (row < std::size(kWayOrder)) {
            row_ = row;
            next = Step{current_.site, kWayOrder[row].way};
        }
    }
    // Reached also when kNextWay found no further row that applies on this site.
    if (!next)
        next = NextSite(ranking);
    // With nothing left, current_ stays at the last step tried.
    if (next)
        current_ = *next;
    return next;
}

}  // namespace installer
