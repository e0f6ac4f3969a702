#pragma once

#include "engine/failure_reason.h"
#include "engine/http_transfer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace installer {

// The ways to one file's content, in the order a download tries them, and
// where each failure leads. The whole order is the table kWayOrder: every
// way of a site, top to bottom, then the next site.

// Where a file's bytes may be asked for on a site.
enum class FetchWay : std::uint8_t {
    // The store's patch from the content of the file in place (its base) to
    // the file's: decoded against the file in place.
    kPatch,
    // The store's compressed copy of the content, decoded alone or with the
    // store's dictionary.
    kCopy,
    // The content store's object named by the file's listed SHA-256: the
    // same bytes under a name that never means other bytes.
    kStore,
    // The file's plain path in the server folder, as every installer asks.
    kPlain,
};

// How a request for a way failed, as far as the next way is concerned.
enum class WayOutcome : std::uint8_t {
    // 404: the site has no such object.
    kMissing,
    // An answer that is not the content: not its size or hash, a range not
    // asked for, an empty or encoded body, one too large.
    kBadBody,
    // The site itself failed: refused, no answer in time, a status other
    // than 2xx and 404, a transfer that broke off.
    kSiteFailed,
};

// Where a failed way leads.
enum class WayStep : std::uint8_t {
    // The next way of the table on the same site (the next site after the
    // site's last way).
    kNextWay,
    // The first way on the next site not tried yet.
    kNextSite,
};

struct WayRule {
    FetchWay way;
    WayStep onMissing;
    WayStep onBadBody;
    WayStep onSiteFailed;
};

// For each file: the smallest way it can check first (a patch from the
// file in place, then the compressed copy), then the store's name on the
// current site, then the plain path on the current site, then the next
// site. A patch or copy that is missing, fails its checks, does not decode
// or decodes to another content falls back to the next way on the same
// site; a store without the object sends the file to the plain path;
// anything else that fails sends it on to the next site, since the same
// site would most likely fail the same way again.
inline constexpr WayRule kWayOrder[] = {
    // way               404                 bad body            site failed
    {FetchWay::kPatch, WayStep::kNextWay, WayStep::kNextWay, WayStep::kNextSite},
    {FetchWay::kCopy, WayStep::kNextWay, WayStep::kNextWay, WayStep::kNextSite},
    {FetchWay::kStore, WayStep::kNextWay, WayStep::kNextSite, WayStep::kNextSite},
    {FetchWay::kPlain, WayStep::kNextSite, WayStep::kNextSite, WayStep::kNextSite},
};

// Requests for one file at most, over every way and site, retries of a way
// (from its first byte, alone) included: 4, and one more for each smaller
// way (patch, copy) the file has.
inline constexpr int kRequestsPerFile = 4;
inline constexpr int kMaxRequestsPerFile = 6;

// What a failed request says for the next way; none for a failure that no
// other way or site would mend: the program's own (a cancel), the local
// disk's, no transfer session.
std::optional<WayOutcome> OutcomeOf(TransferStatus status, int httpStatus, FailureCategory why);

// The sites in the order a file tries them: as given, each site that failed
// moved behind the others for the rest of the run.
class SiteRanking {
public:
    explicit SiteRanking(std::size_t sites = 1);
    // Moves the site behind every other, those that failed before it too.
    void Failed(std::size_t site);
    bool HasFailed(std::size_t site) const;
    const std::vector<std::size_t>& Order() const { return order_; }
    std::size_t Count() const { return order_.size(); }

private:
    std::vector<std::size_t> order_;
    std::vector<bool> failed_;
};

// One file's way through kWayOrder: the way and site it is at, the sites it
// has tried, the requests it has made.
class FileWays {
public:
    struct Step {
        std::size_t site = 0;
        FetchWay way = FetchWay::kPlain;
        friend bool operator==(const Step&, const Step&) = default;
    };

    // The ways the file has besides its plain path, which every file has.
    struct Available {
        // A store, and a listed hash to name the object by.
        bool store = false;
        // A patch from the content in place; a compressed copy that can be
        // decoded (its dictionary at hand, if it needs one).
        bool patch = false;
        bool copy = false;
    };

    // The first step is the first way the file has on the ranking's first
    // site.
    FileWays(Available available, const SiteRanking& ranking);

    const Step& Current() const { return current_; }
    // Where the current way's failure leads: none when the file has had
    // its share of requests or no way is left.
    std::optional<Step> After(WayOutcome outcome, const SiteRanking& ranking);
    // A request goes out for the current step; false, with none counted,
    // when the file has had its share.
    bool Ask();
    bool MayAsk() const { return requests_ < budget_; }
    // True when a site of the ranking is not tried yet.
    bool SiteLeft(const SiteRanking& ranking) const;
    int Requests() const { return requests_; }

private:
    bool Applies(std::size_t row) const;
    // The first way on the next site not tried; none when every site was.
    std::optional<Step> NextSite(const SiteRanking& ranking);

    Available available_;
    int budget_ = kRequestsPerFile;
    std::size_t row_ = 0;
    Step current_;
    std::vector<bool> tried_;
    int requests_ = 0;
};

}  // namespace installer
