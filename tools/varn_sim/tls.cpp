/*
 * Holds one server context for all connections and makes an SSL object from it for each accepted
 * socket. load() must succeed before accept() is used; a context from a failed load stays held
 * until the destructor frees it.
 */
#include "tools/varn_sim/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "client/log.h"

namespace Orvik {
namespace VARN {
namespace Sim {

namespace {

// Reports the oldest queued error and clears the rest, so that a later failure does not show a
// stale reason.
std::string lastError() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    return text;
}

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(ctx); }

bool TlsContext::load(const std::string &certFile, const std::string &keyFile) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        VARN_ERROR("TLS: cannot create a context: %s", lastError().c_str());
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        VARN_ERROR("TLS: cannot load certificate %s: %s", certFile.c_str(), lastError().c_str());
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        VARN_ERROR("TLS: cannot load key %s: %s", keyFile.c_str(), lastError().c_str());
        return false;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        VARN_ERROR("TLS: key %s does not match certificate %s", keyFile.c_str(), certFile.c_str());
        return false;
    }
    return true;
}

SSL *TlsContext::accept(int fd) const {
    SSL *ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        VARN_WARNING("TLS handshake failed: %s", lastError().c_str());
        // SSL_free accepts null, so one branch covers all three failures. It leaves the socket
        // open, and closing it remains the caller's task.
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
