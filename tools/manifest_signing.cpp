#include "tools/manifest_signing.h"

#include "backends/openssl/openssl_ptr.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

namespace installer {

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    ERR_clear_error();
    throw SigningError(what);
}

std::string Text(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// What OpenSSL's passphrase callback gives: the passphrase when there is one,
// and whether it was asked for at all (the key is encrypted).
struct PassphraseAnswer {
    const std::string* passphrase = nullptr;
    bool asked = false;
};

int GivePassphrase(char* buffer, int size, int /*writing*/, void* data)
{
    auto* answer = static_cast<PassphraseAnswer*>(data);
    answer->asked = true;
    if (answer->passphrase == nullptr || answer->passphrase->size() > static_cast<std::size_t>(size))
        return -1;
    answer->passphrase->copy(buffer, answer->passphrase->size());
    return static_cast<int>(answer->passphrase->size());
}

// The key of PEM text; never asks for a passphrase (OpenSSL would ask on the
// terminal), so an encrypted key reads only with one given.
KeyPtr DecodePrivateKey(std::string_view privatePem, PassphraseAnswer& answer)
{
    BioPtr in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, &GivePassphrase, &answer) : nullptr);
    ERR_clear_error();
    return key;
}

bool IsP256(EVP_PKEY* key)
{
    char group[64] = {};
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) == 1 &&
           std::string_view(group) == SN_X9_62_prime256v1;
}

KeyPtr ReadPrivateKey(std::string_view privatePem)
{
    PassphraseAnswer none;
    KeyPtr key = DecodePrivateKey(privatePem, none);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        Fail("not an EC private key in PEM form");
    return key;
}

std::string PublicPem(EVP_PKEY* key)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key) != 1)
        Fail("cannot write the public key");
    return Text(out.get());
}

}  // namespace

KeyPair NewKeyPair()
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!key || !out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot make a key pair");
    return {Text(out.get()), PublicPem(key.get())};
}

std::string SigningKeyPem(std::string_view pem, const std::function<std::string()>& passphrase)
{
    PassphraseAnswer answer;
    KeyPtr key = DecodePrivateKey(pem, answer);
    if (!key && answer.asked) {
        std::string given = passphrase();
        answer = PassphraseAnswer{&given, false};
        key = DecodePrivateKey(pem, answer);
        OPENSSL_cleanse(given.data(), given.size());
        if (!key)
            Fail("wrong passphrase");
    }
    if (!key || !IsP256(key.get()))
        Fail("not an ECDSA P-256 private key in PEM form, the only kind the installer accepts");
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write the private key");
    return Text(out.get());
}

std::string PublicKeyOf(std::string_view privatePem)
{
    const KeyPtr key = ReadPrivateKey(privatePem);
    return PublicPem(key.get());
}

std::string SignMessage(std::string_view privatePem, std::string_view message)
{
    const KeyPtr key = ReadPrivateKey(privatePem);
    DigestContextPtr context(EVP_MD_CTX_new());
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        Fail("cannot sign");
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        Fail("cannot sign");
    signature.resize(length);
    return signature;
}

}  // namespace installer
