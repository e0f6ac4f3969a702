#include "engine/sha256.h"
#include "engine/signature.h"

#include "backends/openssl/openssl_ptr.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace installer {

namespace {

// Only an EC key on the P-256 curve is accepted: a key of another kind or
// curve in the build is a mistake, not something to verify with.
bool IsP256(EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char curve[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_group_name(key, curve, sizeof curve, &length) == 1 && OBJ_sn2nid(curve) == NID_X9_62_prime256v1;
}

bool Verify(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature)
{
    if (publicKeyPem.empty() || derSignature.empty())
        return false;
    BioPtr bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!bio)
        return false;
    KeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || !IsP256(key.get()))
        return false;
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(derSignature.data()),
                            derSignature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace

bool VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature)
{
    const bool valid = Verify(publicKeyPem, message, derSignature);
    // A refused key or signature leaves errors queued for this thread, where
    // libcurl's TLS code would find them later.
    ERR_clear_error();
    return valid;
}

std::string PublicKeyFingerprint(std::string_view publicKeyPem)
{
    std::string fingerprint;
    BioPtr bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    unsigned char* der = nullptr;
    long length = 0;
    // The block's own bytes, as the Windows build reads them, not the key
    // written out anew.
    if (bio && PEM_bytes_read_bio(&der, &length, nullptr, PEM_STRING_PUBLIC, bio.get(), nullptr, nullptr) == 1) {
        const unsigned char* read = der;
        KeyPtr key(d2i_PUBKEY(nullptr, &read, length));
        if (key && IsP256(key.get()) && read == der + length) {
            Sha256 hash;
            hash.Update(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
            fingerprint = hash.HexDigest();
        }
        OPENSSL_free(der);
    }
    ERR_clear_error();
    return fingerprint;
}

}  // namespace installer
