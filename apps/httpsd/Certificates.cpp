/*
 * Builds X.509 identities in memory with OpenSSL and can save them as PEM files. Certificate
 * creation goes through newCertificate(), which fills in serial, dates, subject and public key;
 * the caller then sets the issuer name, adds the extensions and signs last, because the signature
 * covers everything before it. A server certificate is signed by a CA read back from its PEM text,
 * or by its own key when there is no issuer. A failing step reports to stderr and gives back an
 * empty or null result, which callers check before going on.
 */
#include "httpsd/Certificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

namespace zelmora::httpsd {

namespace {

// 2,592,000 seconds, counted from now rather than from the backdated start, so the whole validity
// period is one hour longer than 30 days.
constexpr long kValidSeconds = 30L * 24 * 60 * 60;
constexpr long kBackdateSeconds = 60L * 60;  // tolerates a clock that is a little behind

// One deleter with an overload per OpenSSL type, so each early return in the functions below
// releases what was made so far.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// Takes the oldest entry of OpenSSL's error queue, usually the root cause, and drops the rest so
// that a later report does not show a stale error.
void report(const char* what) {
    char text[256];
    unsigned long code = ERR_get_error();
    ERR_error_string_n(code, text, sizeof text);
    std::fprintf(stderr, "httpsd: %s failed: %s\n", what, code ? text : "no detail");
    ERR_clear_error();
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        report("EC key generation");
    }
    return key;
}

// The bytes belong to the memory BIO and have no terminating zero, so they are copied by length
// into the string before the BIO is freed on return.
std::string toPem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        report("PEM_write_bio_X509");
        return {};
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

std::string toPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is written unencrypted, and keyFromPem() can read it
    // back without asking for one.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        report("PEM_write_bio_PrivateKey");
        return {};
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

Certificate certificateFromPem(const std::string& pem) {
    // The BIO reads straight from the string without copying it, so the string has to outlive the
    // BIO. Empty or malformed text ends in a null certificate.
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        report("PEM_read_bio_X509");
    }
    return certificate;
}

Key keyFromPem(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        report("PEM_read_bio_PrivateKey");
    }
    return key;
}

// Turns OpenSSL's configuration syntax, such as "critical,CA:FALSE", into an extension. The
// context supplies the two certificates that key identifiers are derived from, so the subject's
// public key must be set before "hash" is used, and the issuer needs its own subject key
// identifier before "keyid:always" is.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the local extension is still freed here; -1 appends it after
    // the existing ones.
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        report(OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

// A version 3 certificate for the key with a random serial, valid from a little before now for 30 days.
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName) {
    Certificate certificate(X509_new());
    // The version field counts from zero, so 2 means version 3, the version that allows
    // extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1) {
        report("X509_new");
        return nullptr;
    }
    std::unique_ptr<BIGNUM, Free> serial(BN_new());
    // 120 random bits fit in 15 bytes. The number is converted into the certificate's own serial
    // field, so there is no second integer to free.
    if (!serial || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
        report("serial number");
        return nullptr;
    }
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidSeconds) == nullptr) {
        report("validity");
        return nullptr;
    }
    // This pointer refers to the name inside the certificate: entries added through it take effect
    // directly, and it must not be freed.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Zelmora Tests"), -1, -1, 0) != 1) {
        report("subject name");
        return nullptr;
    }
    // The certificate keeps its own hold on the public key; the caller still owns the key passed
    // in and needs it for signing or for the PEM output.
    if (X509_set_pubkey(certificate.get(), key) != 1) {
        report("X509_set_pubkey");
        return nullptr;
    }
    return certificate;
}

std::string subjectAltNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (name.empty()) {
            continue;
        }
        if (!text.empty()) {
            text.push_back(',');
        }
        if (name.rfind("DNS:", 0) == 0 || name.rfind("IP:", 0) == 0) {
            text += name;
            continue;
        }
        // Sixteen bytes hold an IPv6 address, the larger of the two kinds. Only the success of the
        // parse matters; the bytes are not used.
        unsigned char address[16];
        bool isAddress =
            inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
        text += (isAddress ? "IP:" : "DNS:") + name;
    }
    return text;
}

// A leaf certificate for a TLS server, signed by the issuer (or by itself when there is none).
PemIdentity makeServer(const Certificate& issuer, EVP_PKEY* issuerKey, const std::vector<std::string>& names,
                       const std::string& commonName) {
    Key key = newKey();
    if (!key) {
        return {};
    }
    Certificate certificate = newCertificate(key.get(), commonName);
    if (!certificate) {
        return {};
    }
    // Without an issuer the certificate is its own signer, so its subject also becomes its issuer
    // name and issuerKey is not used.
    X509* signer = issuer ? issuer.get() : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1) {
        report("X509_set_issuer_name");
        return {};
    }
    std::string altNames = subjectAltNames(names);
    // The chain stops at the first extension that fails. The authority key identifier is added
    // only for a CA-signed certificate, where it is taken from the CA's subject key identifier.
    bool extended =
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature") &&
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth") &&
        addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash") &&
        (!issuer || addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always")) &&
        (altNames.empty() || addExtension(certificate.get(), signer, NID_subject_alt_name, altNames.c_str()));
    if (!extended) {
        return {};
    }
    if (X509_sign(certificate.get(), issuer ? issuerKey : key.get(), EVP_sha256()) == 0) {
        report("X509_sign");
        return {};
    }
    // Either conversion may still come back empty; valid() on the result shows that.
    return PemIdentity{toPem(certificate.get()), toPem(key.get())};
}

}  // namespace

std::vector<std::string> defaultServerNames() {
    // The wildcard does not match the bare domain, so "zelmora.test" needs an entry of its own.
    return {"*.zelmora.test", "zelmora.test", "localhost", "127.0.0.1"};
}

PemIdentity makeCertificateAuthority(const std::string& commonName) {
    Key key = newKey();
    if (!key) {
        return {};
    }
    Certificate certificate = newCertificate(key.get(), commonName);
    if (!certificate) {
        return {};
    }
    // Issuer and subject are the same name, which marks the certificate as a self-issued root.
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) != 1) {
        report("X509_set_issuer_name");
        return {};
    }
    X509* self = certificate.get();
    // The subject key identifier is needed later: makeServer() asks for "keyid:always", which
    // fails if the issuer has none.
    bool extended = addExtension(self, self, NID_basic_constraints, "critical,CA:TRUE") &&
                    addExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                    addExtension(self, self, NID_subject_key_identifier, "hash");
    if (!extended) {
        return {};
    }
    if (X509_sign(self, key.get(), EVP_sha256()) == 0) {
        report("X509_sign");
        return {};
    }
    return PemIdentity{toPem(self), toPem(key.get())};
}

PemIdentity makeServerCertificate(const PemIdentity& ca, const std::vector<std::string>& names,
                                  const std::string& commonName) {
    // Both halves of the CA are parsed before anything is made; an empty or unreadable identity
    // therefore gives an empty result.
    Certificate issuer = certificateFromPem(ca.certificatePem);
    Key issuerKey = keyFromPem(ca.privateKeyPem);
    if (!issuer || !issuerKey) {
        return {};
    }
    return makeServer(issuer, issuerKey.get(), names, commonName);
}

PemIdentity makeRogueServerCertificate(const std::vector<std::string>& names, const std::string& commonName) {
    return makeServer(nullptr, nullptr, names, commonName);
}

bool writePemFile(const std::filesystem::path& path, const std::string& pem, bool isPrivate) {
    {
        // The inner block closes the stream before the permissions are changed. An existing file
        // is overwritten.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "httpsd: cannot write %s\n", path.c_str());
            return false;
        }
        out << pem;
        // Flushing brings out write errors, such as a full disk, that buffering would otherwise
        // hide until the destructor, where they are lost.
        if (!out.flush()) {
            std::fprintf(stderr, "httpsd: cannot write %s\n", path.c_str());
            return false;
        }
    }
    if (isPrivate) {
        std::error_code ignored;
        std::filesystem::permissions(path,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ignored);
    }
    return true;
}

// Makes all three identities before touching the disk, so a failure in OpenSSL leaves no files
// behind. The files are then written in order up to the first failure, and those already written
// stay.
std::optional<CertificateSet> createCertificates(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& names) {
    CertificateSet set;
    set.ca = makeCertificateAuthority();
    if (!set.ca.valid()) {
        return std::nullopt;
    }
    set.server = makeServerCertificate(set.ca, names);
    set.rogue = makeRogueServerCertificate(names);
    if (!set.server.valid() || !set.rogue.valid()) {
        return std::nullopt;
    }
    std::error_code error;
    // The error is not looked at here: if the folder is missing, the first writePemFile() fails
    // and reports it.
    std::filesystem::create_directories(folder, error);
    set.caFile = folder / "ca.pem";
    set.serverFile = folder / "server.pem";
    set.serverKeyFile = folder / "server-key.pem";
    set.rogueFile = folder / "rogue.pem";
    set.rogueKeyFile = folder / "rogue-key.pem";
    bool written = writePemFile(set.caFile, set.ca.certificatePem) &&
                   writePemFile(set.serverFile, set.server.certificatePem) &&
                   writePemFile(set.serverKeyFile, set.server.privateKeyPem, true) &&
                   writePemFile(set.rogueFile, set.rogue.certificatePem) &&
                   writePemFile(set.rogueKeyFile, set.rogue.privateKeyPem, true);
    if (!written) {
        return std::nullopt;
    }
    return set;
}

}  // namespace zelmora::httpsd
