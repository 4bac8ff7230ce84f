// qov::CryptoModule: every libcrypto call of the player's own code (digests for HTTP
// authentication, request signing and file tags, the random multipart boundary, the protection of
// stored credentials) as the table of the module "crypto-openssl" (utils/modules/), so that a run
// that signs, hashes and protects nothing never maps libcrypto. The callers use OpenSSL's headers
// (its types and constants) but link none of its libraries.
// Folder-private to utils and resac; built from one tree with the module.
//
// Calling libcrypto: add the function's name to QOV_CRYPTO_FUNCTIONS below and call it as
// qov::crypto().name(...), which throws QOVError (SYS_ERROR, "the crypto module is not available")
// when the module is missing or refused (logged once by QOVModule, never retried); where a failure
// is a false result instead, test qov::cryptoModule() first. The table's layout version follows
// the list, so a module file of another list is refused rather than called wrongly.
#pragma once

#include "utils/QOVModule.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdint>

// X(name) for each libcrypto function called; the table's member carries its name and type.
#define QOV_CRYPTO_FUNCTIONS(X)                                                                                        \
    X(EVP_CIPHER_CTX_ctrl)                                                                                             \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_DecryptFinal_ex)                                                                                             \
    X(EVP_DecryptInit_ex)                                                                                              \
    X(EVP_DecryptUpdate)                                                                                               \
    X(EVP_Digest)                                                                                                      \
    X(EVP_DigestFinal_ex)                                                                                              \
    X(EVP_DigestInit_ex)                                                                                               \
    X(EVP_DigestUpdate)                                                                                                \
    X(EVP_EncryptFinal_ex)                                                                                             \
    X(EVP_EncryptInit_ex)                                                                                              \
    X(EVP_EncryptUpdate)                                                                                               \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_aes_256_gcm)                                                                                                 \
    X(EVP_md5)                                                                                                         \
    X(EVP_sha256)                                                                                                      \
    X(HMAC)                                                                                                            \
    X(RAND_bytes)

namespace qov {

// The module's name: the file libqov-crypto-openssl.so.
inline constexpr const char* kCryptoModuleName = "crypto-openssl";

namespace detail {
#define QOV_CRYPTO_NAME(name) #name,
inline constexpr const char* kCryptoFunctionNames[] = {QOV_CRYPTO_FUNCTIONS(QOV_CRYPTO_NAME)};
#undef QOV_CRYPTO_NAME
} // namespace detail

struct CryptoModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kCryptoFunctionNames, sizeof detail::kCryptoFunctionNames / sizeof detail::kCryptoFunctionNames[0]);

#define QOV_CRYPTO_MEMBER(name) decltype(&::name) name;
    QOV_CRYPTO_FUNCTIONS(QOV_CRYPTO_MEMBER)
#undef QOV_CRYPTO_MEMBER
};

// The table, the module opened on the first call (any thread); null when the module is missing
// or refused (logged once by QOVModule).
const CryptoModule* cryptoModule();

// The table; throws QOVError (SYS_ERROR) when the module is missing or refused.
const CryptoModule& crypto();

} // namespace qov
