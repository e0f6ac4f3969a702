#include "tools/private_keys.h"

#include "backends/openssl/openssl_ptr.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace installer {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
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

// Whether a body, decoded, is a key of its label: the headers (as PEM has
// them, one a line) name the cipher of a traditional encrypted key.
bool IsKeyBody(std::string_view label, std::string header, std::string_view body)
{
    EVP_CIPHER_INFO cipher{};
    if (!label.ends_with(kPrivateKeyLabel))
        return false;
    if (label == "OPENSSH PRIVATE KEY")
        return body.starts_with(kOpenSshMagic);
    // A traditional key encrypted under a passphrase: its body reads only
    // with it, its header names a cipher OpenSSL knows.
    const bool key = !header.empty() ? PEM_get_EVP_CIPHER_INFO(header.data(), &cipher) == 1 && cipher.cipher != nullptr
                                     : IsOneDerSequence(body) && (IsDerKey(body) || IsEncryptedKey(body));
    ERR_clear_error();
    return key;
}

bool IsBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// A block OpenSSL's PEM reader does not take as written: held in a JSON
// string, its line breaks escaped ("\n", "\r\n"), or indented in YAML. Its
// text between the BEGIN and END lines is read line by line: a line with a
// colon is a header, of the others only the base64 characters count (no
// quotes, spaces or escapes), and those are decoded by OpenSSL.
bool IsLooseKeyBlock(std::string_view block)
{
    const std::size_t labelAt = kBegin.size();
    const std::size_t labelEnd = block.find(kDashes, labelAt);
    const std::size_t endAt = block.rfind(kEnd);
    if (!block.starts_with(kBegin) || labelEnd == std::string_view::npos || endAt == std::string_view::npos ||
        endAt < labelEnd + kDashes.size())
        return false;
    const std::string_view label = block.substr(labelAt, labelEnd - labelAt);
    const std::string_view text = block.substr(labelEnd + kDashes.size(), endAt - labelEnd - kDashes.size());
    std::string header;
    std::string base64;
    std::string line;
    const auto endLine = [&] {
        if (line.find(':') != std::string::npos) {
            const std::size_t first = line.find_first_not_of(" \t\"'");
            const std::size_t last = line.find_last_not_of(" \t\"',");
            header += line.substr(first, last + 1 - first) + "\n";
        } else {
            std::copy_if(line.begin(), line.end(), std::back_inserter(base64), IsBase64);
        }
        line.clear();
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\\' && at + 1 < text.size() && (text[at + 1] == 'n' || text[at + 1] == 'r')) {
            ++at;
            endLine();
        } else if (c == '\n' || c == '\r') {
            endLine();
        } else {
            line += c;
        }
    }
    endLine();
    if (base64.empty() || base64.size() > static_cast<std::size_t>(INT_MAX) || base64.size() % 4 != 0)
        return false;
    std::string body(base64.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(body.data()), Bytes(base64),
                                        static_cast<int>(base64.size()));
    ERR_clear_error();
    if (decoded < 0)
        return false;
    // The decoder counts the padding as bytes of the body.
    const std::size_t padding = base64.size() - base64.find_last_not_of('=') - 1;
    if (padding > 2 || static_cast<std::size_t>(decoded) < padding)
        return false;
    body.resize(static_cast<std::size_t>(decoded) - padding);
    return IsKeyBody(label, header, body);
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
    const bool key =
        read ? IsKeyBody(name, header != nullptr ? header : "",
                         std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)))
             : IsLooseKeyBlock(block);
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
    // The END lines of each private key label, in one pass: a BEGIN line looks
    // its END up, never through the rest of the text.
    std::map<std::string, std::vector<std::size_t>, std::less<>> ends;
    for (std::size_t at = pending_.find(kEnd); at != std::string::npos; at = pending_.find(kEnd, at + 1)) {
        const std::size_t labelAt = at + kEnd.size();
        const std::size_t labelEnd = pending_.find(kDashes, labelAt);
        if (labelEnd == std::string::npos || labelEnd - labelAt > kMaxLabel)
            continue;
        const std::string_view label(pending_.data() + labelAt, labelEnd - labelAt);
        if (label.ends_with(kPrivateKeyLabel))
            ends[std::string(label)].push_back(at);
    }
    std::size_t keep = pending_.size() - std::min(pending_.size(), kBegin.size() - 1);
    std::size_t next = pending_.find(kBegin);  // the next BEGIN line
    while (next != std::string::npos) {
        const std::size_t begin = next;
        const std::size_t labelAt = begin + kBegin.size();
        next = pending_.find(kBegin, labelAt);
        const std::size_t labelEnd = pending_.find(kDashes, labelAt);
        if (labelEnd == std::string::npos || labelEnd - labelAt > kMaxLabel) {
            if (more && labelEnd == std::string::npos && pending_.size() - labelAt <= kMaxLabel) {
                keep = begin;  // the label goes on in the next piece
                break;
            }
            continue;
        }
        const std::string_view label(pending_.data() + labelAt, labelEnd - labelAt);
        if (!label.ends_with(kPrivateKeyLabel))
            continue;
        // The first END line of this label after the BEGIN line, within a block's reach.
        const std::size_t endSize = kEnd.size() + label.size() + kDashes.size();
        std::size_t endAt = std::string::npos;
        if (const auto found = ends.find(label); found != ends.end()) {
            const auto after = std::lower_bound(found->second.begin(), found->second.end(), labelEnd);
            if (after != found->second.end() && *after + endSize - begin <= kMaxBlock)
                endAt = *after;
        }
        if (endAt == std::string::npos) {
            if (more && pending_.size() - begin < kMaxBlock) {
                keep = begin;  // the block may end in the next piece
                break;
            }
            continue;
        }
        // A block with another BEGIN line inside is none; the inner one is
        // tried in its turn. So no text is decoded twice.
        if (next < endAt)
            continue;
        if (IsPrivateKeyBlock(std::string_view(pending_).substr(begin, endAt + endSize - begin))) {
            found_ = true;
            pending_.clear();
            return;
        }
    }
    pending_.erase(0, std::min(keep, pending_.size()));
}

}  // namespace installer
