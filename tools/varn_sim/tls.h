// The TLS server side: one context with the certificate chain and key given on the command line,
// and the handshake on each accepted connection.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace Orvik {
namespace VARN {
namespace Sim {

class TlsContext {
public:
    TlsContext() = default;
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    /// Loads the PEM certificate chain and private key; false (logged) when either fails or they
    /// do not belong together.
    bool load(const std::string &certFile, const std::string &keyFile);

    /// Runs the server handshake on a connected socket; the caller owns the result. Null (logged)
    /// when the handshake fails.
    SSL *accept(int fd) const;

private:
    SSL_CTX *ctx = nullptr;
};

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
