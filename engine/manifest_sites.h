#pragma once

#include "engine/failure_reason.h"
#include "engine/file_fetcher.h"
#include "engine/narrow_string.h"
#include "engine/publication_trust.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace installer {

// Fetching the manifest, with its signature, from the run's sites: the site
// first, then each mirror, past the caches on the way when a copy may be
// stale.

// Why the fetcher's last call failed; never kNone, since it did fail.
FailureReason FetchFailure(const FileFetcher& fetcher);

// The manifest as it came: its text and, when the build has keys, its
// signature with the place of the key that it verifies with.
struct FetchedManifest {
    std::string text;
    std::string signature;
    std::optional<std::size_t> signer;
};

// Fetches the manifest from one server folder, with its signature when the
// build has keys; query (none, or "?" and a token) follows both addresses.
FailureReason FetchManifest(FileFetcher& fetcher, const NarrowString& serverFolder, const NarrowString& key,
                            const KeyRing& keys, const NarrowString& query, FetchedManifest& manifest);

// Verdicts on a manifest that a cache on the way may have given in place of
// the one published now: an old copy (older or expired), a manifest and a
// signature of two publications, or a manifest cut short (one that a deploy
// is writing in place, or a broken copy a cache kept), which is no manifest
// to install from.
bool MayBeCachedCopy(FailureCategory verdict);

// A query that no cache has seen: "?" and 16 hex digits at random.
NarrowString CacheBustingQuery();

// Judges a manifest that came from a site (by its place in the run's sites):
// kNone when it is one to install from.
using ManifestJudge = std::function<FailureReason(const FetchedManifest& manifest, std::size_t site)>;

// Fetches the manifest from each site in turn until one is accepted by
// judge, and sets from to that site's place. A site whose manifest came but
// may be a cache's copy (MayBeCachedCopy) is asked once more past the caches
// (CacheBustingQuery) before the next; a fetch that fails goes to the next
// at once. When every site fails, the reason is the first site's first
// answer's: the one a build without mirrors gave before it asked again. The
// fetcher is told of the sites first (UseSites, no store yet).
FailureReason FetchFromSites(FileFetcher& fetcher, const std::vector<FetchSite>& sites, const NarrowString& key,
                             const KeyRing& keys, const ManifestJudge& judge, FetchedManifest& manifest,
                             std::size_t& from);

}  // namespace installer
