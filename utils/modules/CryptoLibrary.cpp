// The module "crypto-openssl": libcrypto's calls for digests, signing, random bytes and the
// protection of stored credentials (utils/internal/CryptoModule.h).
#include "utils/QOVModule.h"
#include "utils/internal/CryptoModule.h"

namespace qov {

namespace {

#define QOV_CRYPTO_ADDRESS(name) &::name,
const CryptoModule s_table{QOV_CRYPTO_FUNCTIONS(QOV_CRYPTO_ADDRESS)};
#undef QOV_CRYPTO_ADDRESS

} // namespace

} // namespace qov

QOV_MODULE_DEFINE("crypto-openssl", qov::CryptoModule, qov::s_table)
