#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Certificates made at run time with OpenSSL for local HTTPS servers: a test CA, a server certificate it
// signs and a "rogue" self-signed one that no client trusts. Plain functions with no test framework in them,
// so the service emulator can use them too.
namespace zelmora::httpsd {

// A certificate and its private key, both PEM; empty when making them failed (the reason went to stderr).
struct PemIdentity {
    std::string certificatePem;
    std::string privateKeyPem;

    bool valid() const { return !certificatePem.empty() && !privateKeyPem.empty(); }
};

// The names a server certificate covers by default: "*.zelmora.test", "zelmora.test", "localhost",
// "127.0.0.1".
std::vector<std::string> defaultServerNames();

// A CA certificate (basicConstraints CA:TRUE, keyUsage keyCertSign and cRLSign) with an EC P-256 key.
PemIdentity makeCertificateAuthority(const std::string& commonName = "Zelmora Test CA");

// A server certificate signed by the CA. Each name goes into subjectAltName: "DNS:..." and "IP:..." are taken
// as written, a bare IP address becomes an IP entry, anything else a DNS entry.
PemIdentity makeServerCertificate(const PemIdentity& ca, const std::vector<std::string>& names,
                                  const std::string& commonName = "Zelmora Test Server");

// A self-signed server certificate for the same names, signed by no CA a client trusts.
PemIdentity makeRogueServerCertificate(const std::vector<std::string>& names,
                                       const std::string& commonName = "Zelmora Rogue Server");

// All three, written as ca.pem, server.pem, server-key.pem, rogue.pem and rogue-key.pem into a folder.
struct CertificateSet {
    PemIdentity ca;
    PemIdentity server;
    PemIdentity rogue;
    std::filesystem::path caFile;
    std::filesystem::path serverFile;
    std::filesystem::path serverKeyFile;
    std::filesystem::path rogueFile;
    std::filesystem::path rogueKeyFile;
};
std::optional<CertificateSet> createCertificates(
    const std::filesystem::path& folder, const std::vector<std::string>& names = defaultServerNames());

// Writes a PEM text to a file (private keys readable by the owner only); false on failure.
bool writePemFile(const std::filesystem::path& path, const std::string& pem, bool isPrivate = false);

}  // namespace zelmora::httpsd
