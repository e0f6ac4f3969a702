#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace installer {

// A key or signature operation that failed.
class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new ECDSA P-256 key pair, both halves as PEM text: the private key in
// PKCS #8 ("-----BEGIN PRIVATE KEY-----"), the public one as
// SubjectPublicKeyInfo ("-----BEGIN PUBLIC KEY-----").
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};
KeyPair NewKeyPair();

// The public half of a private key given as PEM.
std::string PublicKeyOf(std::string_view privatePem);

// The DER ECDSA signature over the SHA-256 of message, the form that
// `openssl dgst -sha256 -sign` writes and `openssl dgst -sha256 -verify` checks.
std::string SignMessage(std::string_view privatePem, std::string_view message);

}  // namespace installer
