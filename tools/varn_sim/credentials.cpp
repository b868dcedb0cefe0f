/*
 * Compares two secrets through their SHA-256 digests, which gives CRYPTO_memcmp two buffers of
 * equal size even when the texts differ in length.
 */
#include "tools/varn_sim/credentials.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace Orvik {
namespace VARN {
namespace Sim {

bool sameSecret(const std::string &a, const std::string &b) {
    unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(a.data()), a.size(), da);
    SHA256(reinterpret_cast<const unsigned char *>(b.data()), b.size(), db);
    return CRYPTO_memcmp(da, db, sizeof(da)) == 0;
}

}  // namespace Sim
}  // namespace VARN
}  // namespace Orvik
