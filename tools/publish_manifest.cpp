// publish-manifest: writes the update manifest of a product folder (every
// file with its size and SHA-256), signs it on request, and makes the
// maker's signing key pair.
#include "tools/key_files.h"
#include "tools/manifest_signing.h"
#include "tools/manifest_writer.h"

#include "engine/signature.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// The usage, on standard output when asked for (exit code 0), else on
// standard error after a mistake (exit code 2).
int Usage(bool asked = false)
{
    (asked ? std::cout : std::cerr)
        << "usage: publish-manifest [--key KEY] [--sign PRIVATE_KEY.pem [--sign-passphrase-file FILE]]\n"
           "                        [--expires DAYS] [--allow-key-file ENTRY]... [--retire-key PUBLIC_KEY.pem]...\n"
           "                        [--number-after NUMBER [--force]] [--keep N] [--previous DIR]...\n"
           "                        PRODUCT_FOLDER\n"
           "       publish-manifest --new-key PRIVATE_KEY.pem\n"
           "       publish-manifest --fingerprint PUBLIC_KEY.pem\n"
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
           "--retire-key (repeatable) retires a stolen or lost key: installers built with a key\n"
           "that accept this publication refuse every manifest signed with the retired key from\n"
           "then on. Sign with a key that comes after it in the installers' build (the backup\n"
           "key). Keys that the folder's manifest retires stay retired.\n"
           "--number-after numbers the publication above NUMBER (a number installers hold, as\n"
           "a user reports it or a stolen key published it); one more than a day past this\n"
           "machine's clock is refused unless --force.\n"
           "Every file's content also goes into the content store PRODUCT_FOLDER/.store, under\n"
           "its SHA-256 (the manifest's [UpdateStore]), with the manifest itself; --keep (default 3)\n"
           "keeps what the last N publications name there and removes the rest. Serve the store\n"
           "with the rest (copy it first); a product file of the store's name is refused.\n"
           "The store also gets a zstd-compressed copy of every file it makes smaller (with a\n"
           "dictionary trained on the product's files when they are many and small) and, with\n"
           "--previous (repeatable: an earlier publication as served, a product folder with its\n"
           "Resources/KEY.ini), a patch from that publication's content to every file changed\n"
           "since, when smaller than the copy. Every file of DIR is checked against its manifest\n"
           "first. Patches that would take the manifest past what installers accept are left\n"
           "out, those of the oldest publication first.\n"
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
    // A semicolon separates the entries of a CMake list, so the two public keys travel as one
    // value. The quotes printed around them matter in both forms: in a shell, a bare semicolon
    // would end the command after the first key.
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

// A whole number from 1 to most, digits only.
std::optional<int> Count(const char* text, int most)
{
    // Starts at 0 because from_chars leaves the number untouched when it finds no digits.
    int count = 0;
    const char* end = text + std::strlen(text);
    // from_chars stops at the first character that is no digit and returns where it stopped; it
    // skips no leading spaces. "30d" therefore gives 30 with last at the "d", which the comparison
    // with end below turns down. A number too large for an int comes back as an error, not as a
    // wrapped value.
    const auto [last, error] = std::from_chars(text, end, count);
    // With most at 100, "30" and "030" both give 30, while "", "0", "101", "30d", " 30" and "+30"
    // give nothing. The minus sign is looked for by itself because from_chars would accept it.
    if (text == end || *text == '-' || *text == '+' || error != std::errc() || last != end || count < 1 || count > most)
        return std::nullopt;
    return count;
}

// The fingerprint of the public key in a file; SigningError when it holds none.
std::string Fingerprint(const std::string& publicKeyFile)
{
    std::string fingerprint = installer::PublicKeyFingerprint(installer::ReadKeyFile(publicKeyFile));
    // An empty result means the file held no usable key. Throwing here keeps an empty fingerprint
    // from being printed or from entering the list of retired keys.
    if (fingerprint.empty())
        throw installer::SigningError("\"" + publicKeyFile +
                                      "\" holds no ECDSA P-256 public key (\"-----BEGIN PUBLIC KEY-----\")");
    return fingerprint;
}

// The command line: each option with a value, given once at most, or, when
// repeatable, any number of times; flags without a value once at most; one
// folder.
struct Arguments {
    // Left unset when not given, though PRODUCT_KEY then stands in: main needs to know whether
    // --key was typed, since it belongs to publishing only.
    std::optional<std::string> key;
    std::optional<std::string> sign;
    std::optional<std::string> passphraseFile;
    // Kept as typed, like --number-after and --keep; main turns these into numbers and refuses the
    // command when one does not parse.
    std::optional<std::string> expires;
    std::optional<std::string> newKey;
    std::optional<std::string> numberAfter;
    std::optional<std::string> fingerprint;
    std::optional<std::string> keep;
    std::vector<std::string> allowedKeyFiles;
    std::vector<std::string> retiredKeyFiles;
    std::vector<std::string> previous;
    bool force = false;
    // The one argument that is not an option. Only the publishing form needs it, and main checks
    // that.
    std::optional<std::string> folder;
    bool help = false;
};

// One of once, repeatable and flag is set.
struct Option {
    // Compared whole, so "--key=NAME" matches nothing and is refused as an unknown option; the
    // value has to be the next argument.
    const char* name;
    // These are pointers to members: each row says which field of Arguments it fills, so Parse
    // handles options by kind and not by name.
    std::optional<std::string> Arguments::*once;
    std::vector<std::string> Arguments::*repeatable;
    bool Arguments::*flag;
};

// A new option needs a field in Arguments and a row here, and, if it belongs to publishing, a
// place in main's publishing condition. --help has no row because Parse looks for it first.
constexpr Option kOptions[] = {
    {"--key", &Arguments::key, nullptr, nullptr},
    {"--sign", &Arguments::sign, nullptr, nullptr},
    {"--sign-passphrase-file", &Arguments::passphraseFile, nullptr, nullptr},
    {"--expires", &Arguments::expires, nullptr, nullptr},
    {"--new-key", &Arguments::newKey, nullptr, nullptr},
    {"--number-after", &Arguments::numberAfter, nullptr, nullptr},
    {"--fingerprint", &Arguments::fingerprint, nullptr, nullptr},
    {"--keep", &Arguments::keep, nullptr, nullptr},
    {"--allow-key-file", nullptr, &Arguments::allowedKeyFiles, nullptr},
    {"--retire-key", nullptr, &Arguments::retiredKeyFiles, nullptr},
    {"--previous", nullptr, &Arguments::previous, nullptr},
    {"--force", nullptr, nullptr, &Arguments::force},
};

// False for a command it cannot read: an unknown option, one without its
// value, one given twice that is not repeatable, a second folder. Reading
// stops at --help.
bool Parse(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i < argc; ++i) {
        // Only reached for words read so far without a mistake: a second folder before --help
        // still fails, and in "--key --help" the word is taken as the key.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            arguments.help = true;
            return true;
        }
        const Option* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                            [&](const Option& o) { return std::strcmp(argv[i], o.name) == 0; });
        if (option == std::end(kOptions)) {
            // Whatever starts with a dash is taken for a mistyped option, not a folder; a folder
            // of such a name can be given as "./-name".
            if (argv[i][0] == '-' || arguments.folder)
                return false;
            arguments.folder = argv[i];
        } else if (option->flag != nullptr) {
            if (arguments.*option->flag)
                return false;
            arguments.*option->flag = true;
        } else {
            // The test for null comes first because a repeatable option has no once member, and
            // going through a null member pointer is undefined.
            if (i + 1 >= argc || (option->once != nullptr && (arguments.*option->once).has_value()))
                return false;
            // Stepping i here consumes the value, so the loop does not read it again as a folder
            // or option. In "--keep 5 out", "5" goes to keep and the next turn sees "out". A value
            // may itself start with a dash.
            if (option->repeatable != nullptr)
                (arguments.*option->repeatable).emplace_back(argv[++i]);
            else
                arguments.*option->once = argv[++i];
        }
    }
    // Says only that each word could be read; whether the options go together is for main to
    // check.
    return true;
}

}  // namespace

// Mistakes in the command line are found before the try block and end with exit code 2; exceptions
// thrown by the work inside it end with 1.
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
        options.expiresDays = Count(arguments.expires->c_str(), installer::kMaxExpiryDays);
        // An empty result would look the same as no --expires at all, so a bad number has to be
        // refused here, or the publication would quietly get no expiry.
        if (!options.expiresDays)
            return Usage();
    }
    if (arguments.numberAfter) {
        options.numberAfter = installer::ParsePublicationNumber(arguments.numberAfter->c_str());
        if (!options.numberAfter)
            return Usage();
    }
    if (arguments.keep) {
        // The upper bound only rules out what an int cannot hold. Without --keep, options.keep is
        // not touched and holds its own default.
        const std::optional<int> keep = Count(arguments.keep->c_str(), std::numeric_limits<int>::max());
        if (!keep)
            return Usage();
        options.keep = *keep;
    }
    options.force = arguments.force;
    options.allowedKeyFiles = arguments.allowedKeyFiles;
    options.previous.assign(arguments.previous.begin(), arguments.previous.end());
    // True as soon as one publishing option is given, even without a folder. That way "--new-key
    // k.pem --keep 5" counts as two steps and is refused, where --keep would otherwise be ignored
    // without a word.
    const bool publishing = arguments.folder || arguments.key || arguments.sign || arguments.passphraseFile ||
                            arguments.expires || !arguments.allowedKeyFiles.empty() ||
                            !arguments.retiredKeyFiles.empty() || arguments.numberAfter || arguments.force ||
                            arguments.keep || !arguments.previous.empty();
    // Making a key, telling its fingerprint and publishing are separate
    // steps; a passphrase file and a retirement mean something only signed,
    // and --force only with the number it lets through.
    const int steps = (arguments.newKey ? 1 : 0) + (arguments.fingerprint ? 1 : 0) + (publishing ? 1 : 0);
    // Zero steps means an empty command, two or more a mixture. "--sign k.pem" alone is one step
    // but fails for want of a folder, and --key with an empty value fails on key.empty().
    if (steps != 1 ||
        (publishing && (!arguments.folder || key.empty() ||
                        ((arguments.passphraseFile || !arguments.retiredKeyFiles.empty()) && !arguments.sign) ||
                        (arguments.force && !arguments.numberAfter))))
        return Usage();
    try {
        if (arguments.fingerprint) {
            std::cout << Fingerprint(*arguments.fingerprint) << '\n';
            return 0;
        }
        // Done before the signing key is read, so a wrong public key file ends the run before a
        // passphrase is asked for.
        for (const std::string& file : arguments.retiredKeyFiles)
            options.retiredKeys.push_back(Fingerprint(file));
        if (arguments.newKey) {
            const installer::KeyFiles files = installer::WriteNewKeyPair(*arguments.newKey);
            std::cout << "private key: " << files.privateKey.string() << " (keep it off the web server)\n"
                      << "public key:  " << files.publicKey.string() << '\n';
            PrintTwoKeyAdvice(files);
            return 0;
        }
        // Stays empty without --sign, and is passed to PublishManifest either way.
        std::string signingKeyPem;
        if (arguments.sign) {
            const std::string& path = *arguments.sign;
            try {
                // Asked once, and only for an encrypted key.
                signingKeyPem = installer::SigningKeyPem(installer::ReadKeyFile(path), [&] {
                    // Only the chosen branch runs: with a passphrase file, the terminal is not
                    // asked.
                    return arguments.passphraseFile ? installer::ReadPassphraseFile(*arguments.passphraseFile)
                                                    : installer::AskPassphrase("passphrase of " + path + ": ");
                });
            } catch (const installer::SigningError& error) {
                // Adds the path to the message. Other kinds of exception pass by this handler and
                // reach the outer one unchanged.
                throw installer::SigningError("cannot sign with \"" + path + "\": " + error.what());
            }
        }
        // Notices go to standard error, so that standard output carries just the paths written and
        // a script can read them.
        options.notice = [](const std::string& message) { std::cerr << "publish-manifest: " << message << '\n'; };
        // Set by now: the check above refuses publishing without a folder, and the other two forms
        // have returned.
        const std::string folder = *arguments.folder;
        // The path is printed after publishing has returned, so a run that throws here leaves no
        // path on standard output.
        std::cout << installer::PublishManifest(folder, key, signingKeyPem, options).string() << '\n';
        if (arguments.sign)
            std::cout << installer::SignaturePath(folder, key).string() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "publish-manifest: " << error.what() << '\n';
        return 1;
    }
}
