#include "engine/publication_trust.h"

#include "engine/server_layout.h"
#include "engine/signature.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace installer {

namespace {

// The whole content of a regular file, when it holds at most maxBytes;
// nothing otherwise.
std::optional<std::string> ReadSmallFile(const FileSystem& files, const NarrowString& path, std::int64_t maxBytes)
{
    std::string content;
    if (!files.FileExists(path) || !files.ReadInPieces(path, [&](std::string_view piece) {
            if (static_cast<std::int64_t>(content.size() + piece.size()) > maxBytes)
                return false;
            content += piece;
            return true;
        }))
        return std::nullopt;
    return content;
}

// The kept publications as one file: each as the decimal sizes of its text
// and signature, a space between them, a line feed, then the text and the
// signature themselves.
std::string RetirementsFile(const std::vector<SignedText>& kept)
{
    std::string file;
    for (const SignedText& one : kept)
        file += std::to_string(one.text.size()) + " " + std::to_string(one.signature.size()) + "\n" + one.text +
                one.signature;
    return file;
}

// The publications of such a file, up to the first that is not whole.
std::vector<SignedText> ReadRetirementsFile(std::string_view file)
{
    std::vector<SignedText> kept;
    while (!file.empty()) {
        const std::size_t space = file.find(' ');
        const std::size_t end = file.find('\n');
        std::uint64_t textSize = 0;
        std::uint64_t signatureSize = 0;
        if (space == std::string_view::npos || end == std::string_view::npos || space > end ||
            std::from_chars(file.data(), file.data() + space, textSize).ptr != file.data() + space ||
            std::from_chars(file.data() + space + 1, file.data() + end, signatureSize).ptr != file.data() + end)
            break;
        file.remove_prefix(end + 1);
        if (textSize > file.size() || signatureSize > file.size() - textSize)
            break;
        kept.push_back({std::string(file.substr(0, textSize)), std::string(file.substr(textSize, signatureSize)), {}});
        file.remove_prefix(textSize + signatureSize);
    }
    return kept;
}

// The keys that the signer's publication retires, as flags by place; none
// when it may not retire them.
std::vector<bool> RetiredBy(const KeyRing& keys, const Publication& publication, std::size_t signer)
{
    std::vector<bool> retired(keys.Count());
    if (keys.MayRetire(publication, signer)) {
        for (const std::size_t key : keys.Retired(publication))
            retired[key] = true;
    }
    return retired;
}

}  // namespace

NarrowString KeptSignaturePath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kSignatureSuffix);
}

NarrowString SignatureFirstCopyPath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kSignatureFirstCopySuffix);
}

NarrowString RetirementsPath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kRetirementsSuffix);
}

NarrowString PreviousManifestPath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kPreviousManifestSuffix);
}

NarrowString PreviousSignaturePath(const NarrowString& manifestPath)
{
    return KeptSignaturePath(PreviousManifestPath(manifestPath));
}

KeyRing::KeyRing(const std::vector<std::string>& keys) : keys_(keys)
{
    for (const std::string& key : keys)
        fingerprints_.push_back(PublicKeyFingerprint(key));
}

std::optional<std::size_t> KeyRing::Signer(const std::string& text, const std::string& signature) const
{
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (VerifySignature(keys_[i], text, signature))
            return i;
    }
    return std::nullopt;
}

std::vector<std::size_t> KeyRing::Retired(const Publication& publication) const
{
    std::vector<std::size_t> retired;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (!fingerprints_[i].empty() && std::find(publication.retiredKeys.begin(), publication.retiredKeys.end(),
                                                   fingerprints_[i]) != publication.retiredKeys.end())
            retired.push_back(i);
    }
    return retired;
}

bool KeyRing::MayRetire(const Publication& publication, std::size_t signer) const
{
    const std::vector<std::size_t> retired = Retired(publication);
    return std::all_of(retired.begin(), retired.end(), [&](std::size_t key) { return key < signer; });
}

Installed ReadInstalled(const FileSystem& files, const NarrowString& manifestPath, const KeyRing& keys)
{
    Installed installed;
    installed.retired.assign(keys.Count(), false);
    const auto retire = [&](const std::vector<bool>& retires) {
        for (std::size_t i = 0; i < retires.size(); ++i)
            installed.retired[i] = installed.retired[i] || retires[i];
    };
    // At most one kept publication for each key that can be retired.
    const std::int64_t maxRetirementsBytes = static_cast<std::int64_t>(keys.Count()) *
                                             (kMaxManifestBytes + kMaxSignatureBytes + 64);
    if (std::optional<std::string> file = ReadSmallFile(files, RetirementsPath(manifestPath), maxRetirementsBytes)) {
        installed.retirementsFile = std::move(*file);
        installed.retirements = ReadRetirementsFile(installed.retirementsFile);
        // One whose signature does not verify retires nothing.
        for (SignedText& kept : installed.retirements) {
            const std::optional<std::size_t> signer = keys.Signer(kept.text, kept.signature);
            const std::optional<Publication> publication = signer ? ReadPublication(kept.text) : std::nullopt;
            kept.retires = publication ? RetiredBy(keys, *publication, *signer) : std::vector<bool>(keys.Count());
            retire(kept.retires);
        }
    }

    std::optional<std::string> text = ReadSmallFile(files, manifestPath, kMaxManifestBytes);
    if (!text)
        return installed;
    // The kept signature, or the copy written before the manifest when a run
    // broke off before it could write the kept one.
    for (const NarrowString& path : {KeptSignaturePath(manifestPath), SignatureFirstCopyPath(manifestPath)}) {
        std::optional<std::string> signature = ReadSmallFile(files, path, kMaxSignatureBytes);
        installed.signer = signature ? keys.Signer(*text, *signature) : std::nullopt;
        if (installed.signer) {
            installed.manifest = SignedText{std::move(*text), std::move(*signature), {}};
            break;
        }
    }
    if (!installed.manifest)
        return installed;
    const std::optional<Publication> publication = ReadPublication(installed.manifest->text);
    installed.manifest->retires = publication ? RetiredBy(keys, *publication, *installed.signer)
                                              : std::vector<bool>(keys.Count());
    retire(installed.manifest->retires);
    installed.number = publication ? publication->number : 0;
    return installed;
}

std::optional<SignedText> ReadPrevious(const FileSystem& files, const NarrowString& manifestPath, const KeyRing& keys)
{
    std::optional<std::string> text = ReadSmallFile(files, PreviousManifestPath(manifestPath), kMaxManifestBytes);
    // A build without keys trusts it as it trusts the server.
    if (text && keys.Empty())
        return SignedText{std::move(*text), {}, {}};
    std::optional<std::string> signature =
        text ? ReadSmallFile(files, PreviousSignaturePath(manifestPath), kMaxSignatureBytes) : std::nullopt;
    if (!signature || !keys.Signer(*text, *signature))
        return std::nullopt;
    return SignedText{std::move(*text), std::move(*signature), {}};
}

std::optional<std::string> ReadInstalledText(const FileSystem& files, const NarrowString& manifestPath)
{
    return ReadSmallFile(files, manifestPath, kMaxManifestBytes);
}

FailureCategory JudgePublication(const KeyRing& keys, const std::string& text, std::size_t signer,
                                 const Installed& installed, TDateTime utcNow, std::optional<std::string>& retirements)
{
    const std::optional<Publication> publication = ReadPublication(text);
    if (!publication)
        return FailureCategory::kNotAManifest;
    // A key may not retire the keys that may retire it.
    if (!keys.MayRetire(*publication, signer))
        return FailureCategory::kBadSignature;
    std::vector<bool> retired = installed.retired;
    const std::vector<bool> retiredNow = RetiredBy(keys, *publication, signer);
    for (std::size_t i = 0; i < retired.size(); ++i)
        retired[i] = retired[i] || retiredNow[i];
    if (retired[signer])
        return FailureCategory::kRetiredKey;

    // A number more than a day after the clock was taken under a clock that
    // was ahead (or has been set back since): it is not one this installer
    // would take now, and counted it would hold back every publication until
    // the clock reached it.
    const std::optional<TDateTime> installedTime = PublicationTime(installed.number);
    const bool installedTrusted = installed.signer && !retired[*installed.signer] &&
                                  !(installedTime && *installedTime > utcNow + 1.0);
    const std::uint64_t installedNumber = installedTrusted ? installed.number : 0;
    if (publication->number < installedNumber)
        return FailureCategory::kOlderPublication;
    // A thief of a key could otherwise lock every installation with a
    // number from the far future; a day leaves room for clocks that are off.
    const std::optional<TDateTime> published = PublicationTime(publication->number);
    if (published && *published > utcNow + 1.0)
        return FailureCategory::kFuturePublication;
    if (publication->expires && utcNow >= *publication->expires)
        return FailureCategory::kExpiredPublication;

    // The file is written before the manifest, and a run may break off at
    // any write after it: the file alone never retires less than the file it
    // replaces, nor, with the installed manifest, less than the installed
    // manifest does. So every kept publication stays that retires a key the
    // ones before it do not, whatever the new manifest retires; the
    // installed manifest joins them when it retires a key that neither they
    // nor the new manifest do (the new manifest goes in its place at once,
    // its signature written before it).
    std::vector<SignedText> kept;
    std::vector<bool> covered(keys.Count());
    const auto keep = [&](const SignedText& candidate, const std::vector<bool>& coveredBesides) {
        bool adds = false;
        for (std::size_t i = 0; i < candidate.retires.size(); ++i)
            adds = adds || (candidate.retires[i] && !covered[i] && !coveredBesides[i]);
        if (!adds)
            return;
        kept.push_back(candidate);
        for (std::size_t i = 0; i < candidate.retires.size(); ++i)
            covered[i] = covered[i] || candidate.retires[i];
    };
    const std::vector<bool> none(keys.Count());
    for (const SignedText& one : installed.retirements)
        keep(one, none);
    if (installed.manifest)
        keep(*installed.manifest, retiredNow);
    std::string file = RetirementsFile(kept);
    if (file != installed.retirementsFile)
        retirements = std::move(file);
    return FailureCategory::kNone;
}

}  // namespace installer
