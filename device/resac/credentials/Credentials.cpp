#include "device/resac/credentials/Credentials.h"

#include "utils/StringUtils.h"

const std::string Credentials::ms_strEmpty;

Credentials::~Credentials() = default;

Credentials::Type Credentials::strToType(const std::string& text)
{
    static const struct {
        const char* name;
        Type type;
    } names[] = {{"http", HTTP}, {"jwt", JWT}, {"srp", SRP}, {"srp+http", SRP_HTTP}, {"psk", PSK}, {"iam", IAM}};
    for (const auto& n : names)
        if (text == n.name)
            return n.type;
    return NONE;
}

std::string Credentials::strFromType(int type)
{
    switch (type) {
    case HTTP:
        return "http";
    case JWT:
        return "jwt";
    case SRP:
        return "srp";
    case SRP_HTTP:
        return "srp+http";
    case PSK:
        return "psk";
    case IAM:
        return "iam";
    default:
        return std::string();
    }
}

bool Credentials::matches(int wanted, int stored)
{
    if (stored == NONE)
        return false;
    return wanted == NONE || wanted == stored || ((wanted == HTTP || wanted == SRP) && stored == SRP_HTTP);
}

Credentials::Ptr Credentials::Make(Type type, const std::string& user, const std::string& password)
{
    switch (type) {
    case HTTP:
    case SRP:
    case SRP_HTTP:
        return std::make_shared<UserCredentials>(type, user, password);
    case PSK:
        return std::make_shared<PSKCredentials>(fromBase16(password), user);
    default:
        return nullptr;
    }
}

UserCredentials::UserCredentials(Type type, const std::string& user, const std::string& password)
    : Credentials(type), m_strUser(user), m_strPassword(password)
{
}

UserCredentials::UserCredentials(Type type, std::string&& user, std::string&& password)
    : Credentials(type), m_strUser(std::move(user)), m_strPassword(std::move(password))
{
}

bool UserCredentials::getUsernamePassword(Type& type, std::string& user, std::string& password) const
{
    type = m_eType;
    user = m_strUser;
    password = m_strPassword;
    return true;
}

bool UserCredentials::operator==(const Credentials& other) const
{
    if (other.type() != type())
        return false;
    auto* o = dynamic_cast<const UserCredentials*>(&other);
    return o && o->m_strUser == m_strUser && o->m_strPassword == m_strPassword;
}

PSKCredentials::PSKCredentials(const std::vector<uint8_t>& key, const std::string& identity)
    : Credentials(PSK), m_strIdentity(identity), m_vKey(key)
{
}

PSKCredentials::PSKCredentials(std::vector<uint8_t>&& key, std::string&& identity)
    : Credentials(PSK), m_strIdentity(std::move(identity)), m_vKey(std::move(key))
{
}

bool PSKCredentials::getUsernamePassword(Type& type, std::string& user, std::string& password) const
{
    type = PSK;
    user = m_strIdentity;
    password = toBase16(m_vKey);
    return true;
}

bool PSKCredentials::operator==(const Credentials& other) const
{
    if (other.type() != type())
        return false;
    auto* o = dynamic_cast<const PSKCredentials*>(&other);
    return o && o->m_vKey == m_vKey && o->m_strIdentity == m_strIdentity;
}

AWSCredentials::AWSCredentials(const std::string& region, const std::string& service, int64_t clockSkewNs)
    : Credentials(IAM), m_strRegion(region), m_strService(service), m_nClockSkew(clockSkewNs)
{
}

bool AWSCredentials::operator==(const Credentials& other) const
{
    if (other.type() != type())
        return false;
    auto* o = dynamic_cast<const AWSCredentials*>(&other);
    return o && o->m_strRegion == m_strRegion && o->m_strService == m_strService;
}

bool JWTCredentials::operator==(const Credentials& other) const
{
    if (other.type() != type())
        return false;
    auto* o = dynamic_cast<const JWTCredentials*>(&other);
    return o && o->m_strText == m_strText;
}
