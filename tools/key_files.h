#pragma once

#include <filesystem>
#include <string>

namespace installer {

// Where a new key pair's public half goes: beside the private key file, its
// name without a trailing ".pem" followed by ".pub.pem" ("maker.pem" gives
// "maker.pub.pem").
std::filesystem::path PublicKeyPathFor(const std::filesystem::path& privateKeyPath);

// The two files of a new key pair.
struct KeyFiles {
    std::filesystem::path privateKey;
    std::filesystem::path publicKey;
};

// Makes an ECDSA P-256 key pair and writes the private key into
// privateKeyPath only, a file created for it and readable by its owner alone
// (mode 0600), and the public key into PublicKeyPathFor(privateKeyPath).
// Refuses (SigningError) when either file exists already: an existing key is
// never overwritten. Missing folders of the path are made, each readable by
// its owner alone (mode 0700); existing ones are left as they are.
KeyFiles WriteNewKeyPair(const std::filesystem::path& privateKeyPath);

// The text of a key file, for signing; SigningError for a folder or a file
// that cannot be read.
std::string ReadKeyFile(const std::filesystem::path& path);

// The passphrase in a file: its first line, without the line's end.
std::string ReadPassphraseFile(const std::filesystem::path& path);

// A passphrase typed on the terminal that is standard input, not echoed,
// after prompt on standard error. SigningError when standard input is no
// terminal. A signal that ends the process while it waits restores the
// terminal's echo first.
std::string AskPassphrase(const std::string& prompt);

}  // namespace installer
