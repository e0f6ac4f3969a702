#include "tools/private_keys.h"

#include <openssl/asn1.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "backends/openssl/openssl_ptr.h"

namespace installer {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};
// Longer than any label a key file has ("ENCRYPTED PRIVATE KEY", "OPENSSH PRIVATE KEY").
constexpr std::size_t kMaxLabel = 64;

const unsigned char* Bytes(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

// Whether data is one DER object, its length all of data: OpenSSL's reading
// of the outer header, before any decoder is tried.
bool IsOneDerSequence(std::string_view data)
{
    if (data.empty() || data.size() > static_cast<std::size_t>(LONG_MAX))
        return false;
    const unsigned char* p = Bytes(data);
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int result = ASN1_get_object(&p, &length, &tag, &objectClass, static_cast<long>(data.size()));
    ERR_clear_error();
    return (result & 0x80) == 0 && result == V_ASN1_CONSTRUCTED && tag == V_ASN1_SEQUENCE &&
           objectClass == V_ASN1_UNIVERSAL && static_cast<std::size_t>(p - Bytes(data)) + length == data.size();
}

// A private key OpenSSL decodes from DER, all of data: PKCS #8 or a
// traditional form of any key type it knows.
bool IsDerKey(std::string_view data)
{
    EVP_PKEY* key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key, "DER", nullptr, nullptr, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr),
        &OSSL_DECODER_CTX_free);
    const unsigned char* p = Bytes(data);
    std::size_t left = data.size();
    const bool decoded = decoder && OSSL_DECODER_from_data(decoder.get(), &p, &left) == 1 && key != nullptr;
    const KeyPtr owned(key);
    ERR_clear_error();
    return decoded && left == 0;
}

// An encrypted PKCS #8 key, all of data.
bool IsEncryptedKey(std::string_view data)
{
    const unsigned char* p = Bytes(data);
    X509_SIG* sealed = d2i_X509_SIG(nullptr, &p, static_cast<long>(data.size()));
    const bool whole = sealed != nullptr && p == Bytes(data) + data.size();
    X509_SIG_free(sealed);
    ERR_clear_error();
    return whole;
}

bool IsPkcs12(std::string_view data)
{
    const unsigned char* p = Bytes(data);
    PKCS12* file = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
    const bool whole = file != nullptr && p == Bytes(data) + data.size();
    PKCS12_free(file);
    ERR_clear_error();
    return whole;
}

}  // namespace

bool IsPrivateKeyBlock(std::string_view block)
{
    if (block.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    BioPtr in(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // OpenSSL's PEM reader: the label, the headers and the base64 body decoded.
    const bool read = in && PEM_read_bio(in.get(), &name, &header, &data, &length) == 1;
    ERR_clear_error();
    bool key = false;
    if (read) {
        const std::string_view label(name);
        const std::string_view body(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        EVP_CIPHER_INFO cipher{};
        if (!label.ends_with(kPrivateKeyLabel))
            key = false;
        else if (label == "OPENSSH PRIVATE KEY")
            key = body.starts_with(kOpenSshMagic);
        else if (header != nullptr && *header != '\0')
            // A traditional key encrypted under a passphrase: its body reads
            // only with it, its header names a cipher OpenSSL knows.
            key = PEM_get_EVP_CIPHER_INFO(header, &cipher) == 1 && cipher.cipher != nullptr;
        else
            key = IsOneDerSequence(body) && (IsDerKey(body) || IsEncryptedKey(body));
        ERR_clear_error();
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return key;
}

bool IsPrivateKeyFile(std::string_view content)
{
    return IsOneDerSequence(content) && (IsDerKey(content) || IsEncryptedKey(content) || IsPkcs12(content));
}

void PrivateKeyFinder::Feed(std::string_view piece)
{
    if (found_)
        return;
    pending_ += piece;
    Scan(true);
}

void PrivateKeyFinder::Finish()
{
    if (!found_)
        Scan(false);
    pending_.clear();
}

void PrivateKeyFinder::Scan(bool more)
{
    std::string lastEnd;
    std::size_t lastEndAt = std::string::npos;
    std::size_t at = 0;  // where looking goes on
    std::size_t keep = pending_.size() - std::min(pending_.size(), kBegin.size() - 1);
    while (true) {
        const std::size_t begin = pending_.find(kBegin, at);
        if (begin == std::string::npos)
            break;
        const std::size_t labelAt = begin + kBegin.size();
        const std::size_t labelEnd = pending_.find(kDashes, labelAt);
        if (labelEnd == std::string::npos || labelEnd - labelAt > kMaxLabel) {
            if (more && labelEnd == std::string::npos && pending_.size() - labelAt <= kMaxLabel) {
                keep = begin;  // the label goes on in the next piece
                break;
            }
            at = labelAt;
            continue;
        }
        const std::string_view label(pending_.data() + labelAt, labelEnd - labelAt);
        if (!label.ends_with(kPrivateKeyLabel)) {
            at = labelAt;
            continue;
        }
        const std::string end = "-----END " + std::string(label) + std::string(kDashes);
        // The next END line of this label, looked for again only once passed:
        // many BEGIN lines without one cost one search.
        if (end != lastEnd || (lastEndAt != std::string::npos && lastEndAt < labelEnd)) {
            lastEnd = end;
            lastEndAt = pending_.find(end, labelEnd);
        }
        const std::size_t endAt = lastEndAt != std::string::npos && lastEndAt + end.size() - begin <= kMaxBlock
                                      ? lastEndAt
                                      : std::string::npos;
        if (endAt == std::string::npos) {
            if (more && pending_.size() - begin < kMaxBlock) {
                keep = begin;  // the block may end in the next piece
                break;
            }
            at = labelAt;
            continue;
        }
        if (IsPrivateKeyBlock(std::string_view(pending_).substr(begin, endAt + end.size() - begin))) {
            found_ = true;
            pending_.clear();
            return;
        }
        at = labelAt;
    }
    pending_.erase(0, std::min(keep, pending_.size()));
}

}  // namespace installer
