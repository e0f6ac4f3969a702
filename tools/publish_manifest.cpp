// publish-manifest: writes the update manifest of a product folder (every
// file with its size and SHA-256), signs it on request, and makes the
// maker's signing key pair.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/key_files.h"
#include "tools/manifest_signing.h"
#include "tools/manifest_writer.h"

namespace {

// The usage, on standard output when asked for (exit code 0), else on
// standard error after a mistake (exit code 2).
int Usage(bool asked = false)
{
    (asked ? std::cout : std::cerr)
        << "usage: publish-manifest [--key KEY] [--sign PRIVATE_KEY.pem [--sign-passphrase-file FILE]]\n"
           "                        [--expires DAYS] [--allow-key-file ENTRY]... PRODUCT_FOLDER\n"
           "       publish-manifest --new-key PRIVATE_KEY.pem\n"
           "       publish-manifest --help\n"
           "The first form writes PRODUCT_FOLDER/Resources/KEY.ini listing every file of the\n"
           "folder with its size and SHA-256; with --sign it also writes the signature\n"
           "Resources/KEY.ini.sig. KEY defaults to " PRODUCT_KEY
           ".\n"
           "An encrypted PRIVATE_KEY.pem is decrypted with the first line of FILE, or with a\n"
           "passphrase asked on the terminal. A folder holding a private key is refused, unless\n"
           "--allow-key-file names the file ('/' between folders). A symbolic link is published\n"
           "with its file's content; links to folders are skipped, and links that lead out of\n"
           "the folder or to nothing are refused.\n"
           "The manifest is numbered with the UTC time of publishing; a folder whose manifest\n"
           "holds a later number is refused. --expires makes the publication expire DAYS days\n"
           "from now: installers built with a key refuse it after that.\n"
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
                 "handed out keep trusting a stolen key until their users take a new installer.\n";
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

// The command line: each option with a value, given once at most, or, when
// repeatable, any number of times; one folder.
struct Arguments {
    std::optional<std::string> key;
    std::optional<std::string> sign;
    std::optional<std::string> passphraseFile;
    std::optional<std::string> expires;
    std::optional<std::string> newKey;
    std::vector<std::string> allowedKeyFiles;
    std::optional<std::string> folder;
    bool help = false;
};

struct Option {
    const char* name;
    std::optional<std::string> Arguments::*once;
    std::vector<std::string> Arguments::*repeatable;
};

constexpr Option kOptions[] = {
    {"--key", &Arguments::key, nullptr},
    {"--sign", &Arguments::sign, nullptr},
    {"--sign-passphrase-file", &Arguments::passphraseFile, nullptr},
    {"--expires", &Arguments::expires, nullptr},
    {"--new-key", &Arguments::newKey, nullptr},
    {"--allow-key-file", nullptr, &Arguments::allowedKeyFiles},
};

// False for a command it cannot read: an unknown option, one without its
// value, one given twice that is not repeatable, a second folder. Reading
// stops at --help.
bool Parse(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            arguments.help = true;
            return true;
        }
        const Option* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                            [&](const Option& o) { return std::strcmp(argv[i], o.name) == 0; });
        if (option == std::end(kOptions)) {
            if (argv[i][0] == '-' || arguments.folder)
                return false;
            arguments.folder = argv[i];
        } else {
            if (i + 1 >= argc || (option->once != nullptr && (arguments.*option->once).has_value()))
                return false;
            if (option->repeatable != nullptr)
                (arguments.*option->repeatable).emplace_back(argv[++i]);
            else
                arguments.*option->once = argv[++i];
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!Parse(argc, argv, arguments))
        return Usage();
    if (arguments.help)
        return Usage(true);
    const std::string key = arguments.key.value_or(PRODUCT_KEY);
    installer::PublicationOptions options;
    if (arguments.expires) {
        options.expiresDays = Days(arguments.expires->c_str());
        if (!options.expiresDays)
            return Usage();
    }
    options.allowedKeyFiles = arguments.allowedKeyFiles;
    // Making a key and publishing are separate steps.
    if (arguments.newKey ? arguments.folder || arguments.sign || arguments.passphraseFile || arguments.expires ||
                               !arguments.allowedKeyFiles.empty()
                         : !arguments.folder || key.empty() || (arguments.passphraseFile && !arguments.sign))
        return Usage();
    try {
        if (arguments.newKey) {
            const installer::KeyFiles files = installer::WriteNewKeyPair(*arguments.newKey);
            std::cout << "private key: " << files.privateKey.string() << " (keep it off the web server)\n"
                      << "public key:  " << files.publicKey.string() << '\n';
            PrintTwoKeyAdvice(files);
            return 0;
        }
        std::string signingKeyPem;
        if (arguments.sign) {
            const std::string& path = *arguments.sign;
            try {
                // Asked once, and only for an encrypted key.
                signingKeyPem = installer::SigningKeyPem(installer::ReadKeyFile(path), [&] {
                    return arguments.passphraseFile ? installer::ReadPassphraseFile(*arguments.passphraseFile)
                                                    : installer::AskPassphrase("passphrase of " + path + ": ");
                });
            } catch (const installer::SigningError& error) {
                throw installer::SigningError("cannot sign with \"" + path + "\": " + error.what());
            }
        }
        options.notice = [](const std::string& message) { std::cerr << "publish-manifest: " << message << '\n'; };
        const std::string folder = *arguments.folder;
        std::cout << installer::PublishManifest(folder, key, signingKeyPem, options).string() << '\n';
        if (arguments.sign)
            std::cout << installer::SignaturePath(folder, key).string() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "publish-manifest: " << error.what() << '\n';
        return 1;
    }
}
