#include "cloudtether/src/Certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

std::string get_openssl_error()
{
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return buf;
}

std::string get_openssl_default_cert_file()
{
    const char* f = X509_get_default_cert_file();
    return f ? f : "";
}

bool Key::load_private_pem(const std::string& path)
{
    clear();
    ERR_clear_error();
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        error = "failed to open private key file '" + path + "': " + strerror(errno);
        return false;
    }
    pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!pkey) {
        error = get_openssl_error();
        return false;
    }
    return true;
}

std::string Key::get_public_pem()
{
    ERR_clear_error();
    if (!pkey) {
        error = "no key loaded";
        return "";
    }
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    if (bio && PEM_write_bio_PUBKEY(bio, pkey) == 1) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (n > 0)
            out.assign(data, static_cast<size_t>(n));
    } else {
        error = get_openssl_error();
    }
    BIO_free(bio);
    return out;
}

void Key::clear()
{
    EVP_PKEY_free(pkey);
    pkey = nullptr;
}

bool Certificate::load_pem_file(const std::string& path)
{
    clear();
    ERR_clear_error();
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) {
        error = "failed to open certificate file '" + path + "': " + strerror(errno);
        return false;
    }
    cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!cert) {
        error = get_openssl_error();
        return false;
    }
    return true;
}

bool Certificate::load_pem(const std::string& text)
{
    clear();
    ERR_clear_error();
    BIO* bio = BIO_new(BIO_s_mem());
    // Only a text placed whole in the buffer is read.
    if (bio && text.size() <= static_cast<size_t>(INT_MAX) &&
        BIO_write(bio, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()))
        cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) {
        error = get_openssl_error();
        return false;
    }
    return true;
}

bool Certificate::check_private_key(const Key& key)
{
    ERR_clear_error();
    if (!cert) {
        error = "no certificate loaded";
        return false;
    }
    if (!key.pkey || X509_check_private_key(cert, key.pkey) != 1) {
        error = "cert and private key mismatch: " + get_openssl_error();
        return false;
    }
    return true;
}

bool Certificate::check_private_key(const std::string& key_path)
{
    Key key;
    if (!key.load_private_pem(key_path)) {
        error = key.error;
        return false;
    }
    return check_private_key(key);
}

void Certificate::clear()
{
    X509_free(cert);
    cert = nullptr;
}

bool CertificateStore::load_pem_file(const std::string& path)
{
    clear();
    ERR_clear_error();
    store = X509_STORE_new();
    if (!store) {
        error = get_openssl_error();
        return false;
    }
    if (X509_STORE_load_file(store, path.c_str()) != 1) {
        error = "failed to load CA certificates file: " + get_openssl_error();
        return false;
    }
    return true;
}

void CertificateStore::clear()
{
    X509_STORE_free(store);
    store = nullptr;
}
