#include "daemonsupport/OsslHooks.h"

extern "C" {
void ossl_crypto_init(void) {}
void ossl_crypto_cleanup(void) {}
void ossl_thread_init(void) {}
void ossl_thread_cleanup(void) {}
void ossl_ssl_init(void) {}
void ossl_ssl_cleanup(void) {}
}
