#pragma once

#include <functional>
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

// The ECDSA P-256 private key of PEM text, unencrypted (PKCS #8 PEM), for
// SignMessage. An encrypted key is decrypted with what passphrase() gives,
// asked once and only for an encrypted key; it may throw. Throws SigningError
// for a wrong passphrase and for anything but an EC P-256 private key.
std::string SigningKeyPem(std::string_view pem, const std::function<std::string()>& passphrase);

// The public half of a private key given as PEM.
std::string PublicKeyOf(std::string_view privatePem);

// The DER ECDSA signature over the SHA-256 of message (an encrypted key is
// refused: it is never asked for a passphrase), the form that
// `openssl dgst -sha256 -sign` writes and `openssl dgst -sha256 -verify` checks.
std::string SignMessage(std::string_view privatePem, std::string_view message);

}  // namespace installer
