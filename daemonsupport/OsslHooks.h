// OsslHooks: OpenSSL initialisation and clean-up hooks that daemons call at start and exit; empty,
// because OpenSSL 1.1 and later initialise and clean up themselves.
#pragma once

extern "C" {
void ossl_crypto_init(void);
void ossl_crypto_cleanup(void);
void ossl_thread_init(void);
void ossl_thread_cleanup(void);
void ossl_ssl_init(void);
void ossl_ssl_cleanup(void);
}
