// publish-manifest: writes the update manifest of a product folder (every
// file with its size and SHA-256), signs it on request, and makes the
// maker's signing key pair.
#include <charconv>
#include <cstring>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/signature.h"
#include "tools/key_files.h"
#include "tools/manifest_signing.h"
#include "tools/manifest_writer.h"

namespace {

// The usage, on standard output when asked for (exit code 0), else on
// standard error after a mistake (exit code 2).
int Usage(bool asked = false)
{
    (asked ? std::cout : std::cerr)
        << "usage: publish-manifest [--key KEY] [--sign PRIVATE_KEY.pem] [--expires DAYS]\n"
           "                        [--retire-key PUBLIC_KEY.pem]... [--number-after NUMBER [--force]]\n"
           "                        PRODUCT_FOLDER\n"
           "       publish-manifest --new-key PRIVATE_KEY.pem\n"
           "       publish-manifest --fingerprint PUBLIC_KEY.pem\n"
           "       publish-manifest --help\n"
           "The first form writes PRODUCT_FOLDER/Resources/KEY.ini listing every file of the\n"
           "folder with its size and SHA-256; with --sign it also writes the signature\n"
           "Resources/KEY.ini.sig. KEY defaults to " PRODUCT_KEY
           ".\n"
           "The manifest is numbered with the UTC time of publishing; a folder whose manifest\n"
           "holds a later number is refused. --expires makes the publication expire DAYS days\n"
           "from now: installers built with a key refuse it after that.\n"
           "--retire-key (repeatable) retires a stolen or lost key: installers built with a key\n"
           "that accept this publication refuse every manifest signed with the retired key from\n"
           "then on. Sign with a key that comes after it in the installers' build (the backup\n"
           "key). Keys that the folder's manifest retires stay retired.\n"
           "--number-after numbers the publication above NUMBER (a number installers hold, as\n"
           "a user reports it or a stolen key published it); one more than a day past this\n"
           "machine's clock is refused unless --force.\n"
           "--fingerprint prints the SHA-256 of the public key's DER form, as RetireKeys= names it.\n"
           "--new-key makes an ECDSA P-256 key pair: the private key into PRIVATE_KEY.pem\n"
           "(a new file, mode 0600; an existing file is never overwritten; missing folders are\n"
           "made with mode 0700), the public key beside it as PRIVATE_KEY.pub.pem, for building\n"
           "the installer, and tells how to keep a backup key.\n";
    return asked ? 0 : 2;
}

// A lost key would leave every installer handed out accepting nothing new: a
// backup pair, made now and kept offline, is what the maker falls back on.
void PrintTwoKeyAdvice(const installer::KeyFiles& files)
{
    std::cout << "\n"
                 "Make a second pair now as a backup key, and keep its private key offline (not on this machine):\n"
                 "  publish-manifest --new-key BACKUP.pem\n"
                 "Build every installer with both public keys, this one first:\n"
                 "  -DMANIFEST_PUBLIC_KEY=\""
              << files.publicKey.string()
              << ";BACKUP.pub.pem\"\n"
                 "or, in the product file:\n"
                 "  set(MANIFEST_PUBLIC_KEY \""
              << files.publicKey.string()
              << ";BACKUP.pub.pem\")\n"
                 "Sign with this key. If it is lost or stolen, sign with the backup key and hand out\n"
                 "installers built with the backup's public key and a new backup key. Installers already\n"
                 "handed out keep trusting a stolen key until a publication signed with the backup key\n"
                 "retires it:\n"
                 "  publish-manifest --sign BACKUP.pem --retire-key "
              << files.publicKey.string() << " PRODUCT_FOLDER\n";
}

// A whole number of days from 1 to kMaxExpiryDays, digits only.
std::optional<int> Days(const char* text)
{
    int days = 0;
    const char* end = text + std::strlen(text);
    const auto [last, error] = std::from_chars(text, end, days);
    if (text == end || *text == '-' || *text == '+' || error != std::errc() || last != end || days < 1 ||
        days > installer::kMaxExpiryDays)
        return std::nullopt;
    return days;
}

// The fingerprint of the public key in a file; SigningError when it holds none.
std::string Fingerprint(const char* publicKeyFile)
{
    std::string fingerprint = installer::PublicKeyFingerprint(installer::ReadKeyFile(publicKeyFile));
    if (fingerprint.empty())
        throw installer::SigningError(std::string("\"") + publicKeyFile +
                                      "\" holds no ECDSA P-256 public key (\"-----BEGIN PUBLIC KEY-----\")");
    return fingerprint;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string key = PRODUCT_KEY;
    const char* folder = nullptr;
    const char* signingKey = nullptr;
    const char* newKey = nullptr;
    const char* fingerprintKey = nullptr;
    std::vector<const char*> retiredKeyFiles;
    installer::PublicationOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return Usage(true);
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc)
            key = argv[++i];
        else if (std::strcmp(argv[i], "--sign") == 0 && i + 1 < argc && signingKey == nullptr)
            signingKey = argv[++i];
        else if (std::strcmp(argv[i], "--expires") == 0 && i + 1 < argc && !options.expiresDays) {
            options.expiresDays = Days(argv[++i]);
            if (!options.expiresDays)
                return Usage();
        } else if (std::strcmp(argv[i], "--new-key") == 0 && i + 1 < argc && newKey == nullptr)
            newKey = argv[++i];
        else if (std::strcmp(argv[i], "--retire-key") == 0 && i + 1 < argc)
            retiredKeyFiles.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--number-after") == 0 && i + 1 < argc && !options.numberAfter) {
            options.numberAfter = installer::ParsePublicationNumber(argv[++i]);
            if (!options.numberAfter)
                return Usage();
        } else if (std::strcmp(argv[i], "--force") == 0 && !options.force)
            options.force = true;
        else if (std::strcmp(argv[i], "--fingerprint") == 0 && i + 1 < argc && fingerprintKey == nullptr)
            fingerprintKey = argv[++i];
        else if (argv[i][0] != '-' && folder == nullptr)
            folder = argv[i];
        else
            return Usage();
    }
    const bool publishing = folder != nullptr || signingKey != nullptr || options.expiresDays ||
                            !retiredKeyFiles.empty() || options.numberAfter || options.force;
    // Making a key, telling its fingerprint and publishing are separate
    // steps; a retirement means something only signed, and --force only
    // with the number it lets through.
    const int steps = (newKey != nullptr ? 1 : 0) + (fingerprintKey != nullptr ? 1 : 0) + (publishing ? 1 : 0);
    if (steps != 1 ||
        (publishing && (folder == nullptr || key.empty() || (!retiredKeyFiles.empty() && signingKey == nullptr) ||
                        (options.force && !options.numberAfter))))
        return Usage();
    try {
        if (fingerprintKey != nullptr) {
            std::cout << Fingerprint(fingerprintKey) << '\n';
            return 0;
        }
        for (const char* file : retiredKeyFiles)
            options.retiredKeys.push_back(Fingerprint(file));
        if (newKey != nullptr) {
            const installer::KeyFiles files = installer::WriteNewKeyPair(newKey);
            std::cout << "private key: " << files.privateKey.string() << " (keep it off the web server)\n"
                      << "public key:  " << files.publicKey.string() << '\n';
            PrintTwoKeyAdvice(files);
            return 0;
        }
        const std::string signingKeyPem = signingKey != nullptr ? installer::ReadKeyFile(signingKey) : std::string();
        std::cout << installer::PublishManifest(folder, key, signingKeyPem, options).string() << '\n';
        if (signingKey != nullptr)
            std::cout << installer::SignaturePath(folder, key).string() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "publish-manifest: " << error.what() << '\n';
        return 1;
    }
}
