// Certificates for TLS tests, made with the `openssl` command: a CA of its own and server
// certificates that it signs, so that tests can trust, distrust or misname a server at will.
#pragma once

#include <string>

namespace Orvik {
namespace VARN {
namespace Testing {

/// PEM files of one server certificate and its unencrypted private key.
struct ServerCertificate {
    std::string certFile;
    std::string keyFile;
};

/// When a certificate is valid, as seen from the moment it is issued.
enum class Validity {
    Current,      ///< from an hour ago to two days ahead
    Expired,      ///< ended a day ago
    NotYetValid,  ///< begins in a day
};

class TestCA {
public:
    /// Makes the CA's key (`name`.key) and self-signed certificate (`name`.pem) in the existing
    /// folder `dir`. False, with openssl's output on standard error, when a command fails.
    bool create(const std::string &dir, const std::string &name = "ca");
    /// The CA certificate, for SSL_CERT_FILE or a server's chain.
    const std::string &certFile() const;
    /// Issues a server certificate `name`.pem and key `name`.key in the CA's folder, with the
    /// subject CN `name` and the subjectAltName list `altNames` ("IP:127.0.0.1,DNS:localhost"; empty:
    /// no subjectAltName at all), valid as `validity` says. False when a command fails.
    bool issue(const std::string &name, const std::string &altNames, ServerCertificate &out,
               Validity validity = Validity::Current) const;

private:
    std::string dir;
    std::string caCert;
    std::string caKey;
    std::string config;  ///< of `openssl ca`: its database and serial beside the CA's files
};

/// The usual setup: a CA "ca" in `dir` and a server certificate "server" for 127.0.0.1, ::1 and
/// localhost.
bool makeTestCertificates(const std::string &dir, TestCA &ca, ServerCertificate &server);

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
