// Credentials: authentication material for one network operation (user/password, TLS-SRP,
// pre-shared key, AWS access keys, bearer token). Held by Credentials::Ptr; objects do not
// change after construction apart from UserCredentials::setType and AWSCredentials::updateClockSkew,
// so they may be shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class Credentials {
public:
    enum Type { NONE = 0, HTTP = 1, JWT = 2, SRP = 3, SRP_HTTP = 4, PSK = 5, IAM = 6 };
    using Ptr = std::shared_ptr<Credentials>;

    explicit Credentials(Type type) : m_eType(type) {}
    virtual ~Credentials();

    // Fills type, user and password and returns true, or returns false leaving them untouched.
    virtual bool getUsernamePassword(Type& type, std::string& user, std::string& password) const = 0;
    virtual bool operator==(const Credentials& other) const = 0;
    virtual const std::string& userName() const { return ms_strEmpty; }

    Type type() const { return m_eType; }

    // Exact, case-sensitive: "http", "jwt", "srp", "srp+http", "psk", "iam"; anything else 0.
    static Type strToType(const std::string& text);
    static std::string strFromType(int type);
    // Whether stored credentials of type `stored` serve a request for type `wanted`.
    static bool matches(int wanted, int stored);
    // Types 1, 3, 4: UserCredentials; 5: PSKCredentials (password is the hex key); others: null.
    static Ptr Make(Type type, const std::string& user, const std::string& password);

    static const std::string ms_strEmpty;

protected:
    Type m_eType;
};

class UserCredentials : public Credentials {
public:
    UserCredentials(Type type, const std::string& user, const std::string& password);
    UserCredentials(Type type, std::string&& user, std::string&& password);

    bool getUsernamePassword(Type& type, std::string& user, std::string& password) const override;
    bool operator==(const Credentials& other) const override;
    const std::string& userName() const override { return m_strUser; }
    const std::string& password() const { return m_strPassword; }
    void setType(Type type) { m_eType = type; }

private:
    std::string m_strUser;
    std::string m_strPassword;
};

class PSKCredentials : public Credentials {
public:
    PSKCredentials(const std::vector<uint8_t>& key, const std::string& identity);
    PSKCredentials(std::vector<uint8_t>&& key, std::string&& identity);

    // The password given out is the key in lower-case hexadecimal.
    bool getUsernamePassword(Type& type, std::string& user, std::string& password) const override;
    bool operator==(const Credentials& other) const override;
    const std::string& userName() const override { return m_strIdentity; }
    const std::vector<uint8_t>& key() const { return m_vKey; }

private:
    std::string m_strIdentity;
    std::vector<uint8_t> m_vKey;
};

// Cloud access keys for request signing. Subclasses deliver the keys and do their own locking.
class AWSCredentials : public Credentials {
public:
    struct Keys {
        std::string accessKeyId;
        std::string secretAccessKey;
        std::string sessionToken; // empty for long-term keys
    };

    AWSCredentials(const std::string& region, const std::string& service, int64_t clockSkewNs);

    bool getUsernamePassword(Type&, std::string&, std::string&) const override { return false; }
    bool operator==(const Credentials& other) const override; // region and service, not the keys

    virtual Keys getKeys() const = 0;
    virtual void notifyContentChanged() {}
    // Nanoseconds to add to the device clock to get the signature time; shared by all requests.
    virtual void updateClockSkew(int64_t skewNs) { m_nClockSkew.store(skewNs); }

    const std::string& region() const { return m_strRegion; }
    const std::string& service() const { return m_strService; }
    int64_t clockSkew() const { return m_nClockSkew.load(); }

private:
    std::string m_strRegion;
    std::string m_strService;
    std::atomic<int64_t> m_nClockSkew;
};

// Bearer-token source.
class JWTCredentials : public Credentials {
public:
    explicit JWTCredentials(const std::string& text) : Credentials(JWT), m_strText(text) {}

    bool getUsernamePassword(Type&, std::string&, std::string&) const override { return false; }
    bool operator==(const Credentials& other) const override;

    // The current token; renew asks for a new one.
    virtual std::string getToken(bool renew) = 0;

private:
    std::string m_strText;
};
