#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace installer {

// Whether a PEM block, "-----BEGIN <label>-----" to "-----END <label>-----",
// is a private key, as OpenSSL decodes its body: a key OpenSSL reads (PKCS #8,
// or the traditional RSA, EC or DSA forms), an encrypted PKCS #8 key, a
// traditional key encrypted with the cipher its header names, or an OpenSSH
// key ("openssh-key-v1"). A block the PEM reader does not take as written (a
// JSON string's escaped line breaks, YAML's indented lines) is read again:
// its base64 characters alone decoded, its lines with a colon its headers. A
// block whose body does not decode is none.
bool IsPrivateKeyBlock(std::string_view block);

// Whether the whole of content is a DER private key (as IsPrivateKeyBlock
// reads a body) or a PKCS #12 file.
bool IsPrivateKeyFile(std::string_view content);

// Finds PEM private key blocks in a file read piece by piece, also across
// two pieces: each block whose label ends in "PRIVATE KEY" is decoded, so a
// program that merely names the markers holds none. Each piece is looked
// through in one pass, however the labels of its blocks go.
class PrivateKeyFinder {
public:
    void Feed(std::string_view piece);
    // After the last piece: the blocks that were waiting for more.
    void Finish();
    bool Found() const { return found_; }

    // A block is looked for over this many bytes from its BEGIN line: a key is
    // a few kilobytes at most.
    static constexpr std::size_t kMaxBlock = std::size_t{64} * 1024;

private:
    // Looks through pending_; with more to come, a block that may end in the
    // next piece is kept for it.
    void Scan(bool more);

    std::string pending_;  // bytes not yet looked through: from a block's beginning, or the last few
    bool found_ = false;
};

}  // namespace installer
