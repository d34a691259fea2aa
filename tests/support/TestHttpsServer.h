#pragma once

// The tests use the service emulator's HTTPS server and certificates under the names they read best in a
// test.
#include "httpsd/Certificates.h"
#include "httpsd/HttpsServer.h"

namespace zelmora::test {

using TestHttpsServer = httpsd::HttpsServer;
using TestCertificateSet = httpsd::CertificateSet;
using httpsd::connectToFor;
using httpsd::createCertificates;
using httpsd::defaultServerNames;
using httpsd::HeaderFields;
using httpsd::makeCertificateAuthority;
using httpsd::makeRogueServerCertificate;
using httpsd::makeServerCertificate;
using httpsd::PemIdentity;
using httpsd::RecordedRequest;
using httpsd::Reply;
using httpsd::unusedLocalPort;
using httpsd::writePemFile;

}  // namespace zelmora::test
