#include "device/resac/credentials/internal/XMLReaderCredentials.h"

#include "device/resac/credentials/CredentialsStore.h"
#include "device/resac/Resource.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLName.h"
#include "utils/qovlog.h"

static const qovlog::LoggerPtr s_log = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_RESOURCE));

namespace {

struct Names {
    Quark creditentials{"creditentials"}, credentials{"credentials"}, href{"href"}, id{"id"}, username{"username"},
        password{"password"}, type{"type"};
    // The other programs find the URI in the XLink namespace, whatever prefix names it.
    Quark xlink{"http://www.w3.org/1999/xlink"}, xml{"http://www.w3.org/XML/1998/namespace"};
};

const Names& names()
{
    static const Names s_names;
    return s_names;
}

} // namespace

void XMLReaderCredentials::readElement(const XMLName& name)
{
    const Names& n = names();
    if (name.name != n.creditentials && name.name != n.credentials)
        return;
    XMLAttributeMap attributes;
    readAttributes(attributes, name);
    // An unprefixed attribute carries the element's namespace in the map.
    auto text = [&](const Quark& local, const Quark& ns, const char* def) {
        const char* v = attributes.get(XMLName(local, ns));
        return std::string(v ? v : def);
    };
    URI uri = URI::fromString(text(n.href, n.xlink, ""));
    std::string user = text(n.username, name.ns, "");
    std::string password = text(n.password, name.ns, "");
    Credentials::Type type = Credentials::strToType(text(n.type, name.ns, "http"));
    const std::string& scheme = uri.getScheme();
    if (type == Credentials::NONE) {
        QOVLOG_WARN(s_log, "Invalid type in credit file: '%s' User: '%s'", uri.toUserString().c_str(), user.c_str());
        return;
    }
    if (scheme.empty() || scheme == "urn" || scheme == "data") {
        QOVLOG_WARN(s_log, "Invalid URI in credit file: '%s' User: '%s'", uri.toUserString().c_str(), user.c_str());
        return;
    }
    if (!text(n.id, n.xml, "").empty())
        return; // kept for the other programs
    QOVLOG_INFO(s_log, "Adding: Uri: '%s' User: '%s'", uri.toUserString().c_str(), user.c_str());
    if (scheme == "coaps" || scheme == "coaps+tcp")
        type = Credentials::PSK;
    if (Credentials::Ptr c = Credentials::Make(type, user, password))
        m_rStore.addCredentialsLocked(c, uri);
}
