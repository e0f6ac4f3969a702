/*
 * Gets a manifest and its signature from a list of sites, trying them in order until the caller's
 * judge accepts one. FetchFromSites drives the rest: it runs FetchManifest, hands a fetched
 * manifest to the judge and, on a verdict that MayBeCachedCopy names, asks the same site again
 * with a CacheBustingQuery. Every attempt writes into the caller's manifest, so after a total
 * failure it holds what the last one left.
 */
#include "engine/manifest_sites.h"

#include "engine/limits.h"
#include "engine/manifest.h"

#include <cstdint>
#include <random>
#include <string>

namespace installer {

FailureReason FetchFailure(const FileFetcher& fetcher)
{
    FailureReason reason = fetcher.LastFailure();
    // Callers take kNone for success, so a failure without a recorded reason must not pass as one.
    if (reason.category == FailureCategory::kNone)
        reason.category = FailureCategory::kUnknown;
    return reason;
}

FailureReason FetchManifest(FileFetcher& fetcher, const NarrowString& serverFolder, const NarrowString& key,
                            const KeyRing& keys, const NarrowString& query, FetchedManifest& manifest)
{
    // Clears what an earlier attempt left, so that its signature or signer can't be taken for this
    // text's.
    manifest = {};
    if (fetcher.DownloadToMemory(ManifestUrl(serverFolder, key) + query, kMaxManifestBytes, manifest.text) <= 0)
        return FetchFailure(fetcher);
    if (keys.Empty())
        return {};
    if (fetcher.DownloadToMemory(ManifestSignatureUrl(serverFolder, key) + query, kMaxSignatureBytes,
                                 manifest.signature) <= 0)
        return FetchFailure(fetcher);
    manifest.signer = keys.Signer(manifest.text, manifest.signature);
    if (!manifest.signer)
        return {FailureCategory::kBadSignature};
    return {};
}

bool MayBeCachedCopy(FailureCategory verdict)
{
    return verdict == FailureCategory::kBadSignature || verdict == FailureCategory::kOlderPublication ||
           verdict == FailureCategory::kExpiredPublication || verdict == FailureCategory::kNotAManifest;
}

NarrowString CacheBustingQuery()
{
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string query = "?";
    for (int word = 0; word < 2; ++word) {
        std::uint32_t bits = random();
        // Eight digits a word, lowest four bits first: 0x1234abcd gives "dcba4321".
        for (int digit = 0; digit < 8; ++digit, bits >>= 4)
            query += kHex[bits & 0xF];
    }
    return NarrowString(query);
}

FailureReason FetchFromSites(FileFetcher& fetcher, const std::vector<FetchSite>& sites, const NarrowString& key,
                             const KeyRing& keys, const ManifestJudge& judge, FetchedManifest& manifest,
                             std::size_t& from)
{
    // The fetcher knows of the sites before any is known good: with one to
    // go on to, a late first answer ends a request.
    fetcher.UseSites(sites, {});
    std::optional<FailureReason> first;
    for (std::size_t site = 0; site < sites.size(); ++site) {
        const NarrowString& folder = sites[site].serverFolder;
        const auto attempt = [&](const NarrowString& query) {
            FailureReason failure = FetchManifest(fetcher, folder, key, keys, query, manifest);
            if (failure.category == FailureCategory::kNone)
                failure = judge(manifest, site);
            return failure;
        };
        const FailureReason failure = attempt({});
        FailureReason outcome = failure;
        if (MayBeCachedCopy(failure.category))
            outcome = attempt(CacheBustingQuery());
        if (outcome.category == FailureCategory::kNone) {
            from = site;
            return outcome;
        }
        // Keeps the first attempt's reason, not the retry's: kBadSignature followed by a failed
        // download past the caches is reported as kBadSignature.
        if (!first)
            first = failure;
    }
    // With no sites the loop doesn't run and first is empty, hence the fallback.
    return first.value_or(FailureReason{FailureCategory::kUnknown});
}

}  // namespace installer
