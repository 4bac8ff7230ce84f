// Keys and certificates: owning wrappers over OpenSSL objects that prove PEM files readable, well
// formed and matching before they go to libcurl or libmosquitto. Not copyable; main thread (the
// OpenSSL error queue is per thread). Each keeps the text of its last failure in `error`.
#pragma once

#include <string>

struct evp_pkey_st;
struct x509_st;
struct x509_store_st;

// Takes (and removes) the earliest error of this thread's OpenSSL queue as one line of text.
std::string get_openssl_error();
// OpenSSL's compiled-in default CA certificates file; "" when it has none.
std::string get_openssl_default_cert_file();

class Key {
public:
    Key() = default;
    ~Key() { clear(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // One unencrypted PEM private key of any type.
    bool load_private_pem(const std::string& path);
    // The public half as PEM (SubjectPublicKeyInfo); "" on failure.
    std::string get_public_pem();
    void clear();

    std::string error;
    evp_pkey_st* pkey = nullptr;
};

class Certificate {
public:
    Certificate() = default;
    ~Certificate() { clear(); }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // The first PEM certificate of the file or text.
    bool load_pem_file(const std::string& path);
    bool load_pem(const std::string& text);
    bool check_private_key(const Key& key);
    bool check_private_key(const std::string& key_path);
    void clear();

    std::string error;
    x509_st* cert = nullptr;
};

class CertificateStore {
public:
    CertificateStore() = default;
    ~CertificateStore() { clear(); }
    CertificateStore(const CertificateStore&) = delete;
    CertificateStore& operator=(const CertificateStore&) = delete;

    // Every certificate of a CA file.
    bool load_pem_file(const std::string& path);
    void clear();

    std::string error;
    x509_store_st* store = nullptr;
};
