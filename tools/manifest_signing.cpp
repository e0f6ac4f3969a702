#include "tools/manifest_signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "backends/openssl/openssl_ptr.h"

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

KeyPtr ReadPrivateKey(std::string_view privatePem)
{
    BioPtr in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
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
