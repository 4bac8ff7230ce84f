#include "device/resac/credentials/internal/XMLReaderProxy.h"

#include "device/resac/credentials/ProxySettings.h"
#include "utils/XMLName.h"

void XMLReaderProxy::readElement(const XMLName& name)
{
    static const Quark s_proxy("proxy");
    if (name.name != s_proxy)
        return;
    m_rSettings.setCustomProxy("http", attributeValue("server", std::string()), attributeValueAsInt("port", 8080),
                               attributeValueAsBool("bypassLocalNetwork", true),
                               attributeValue("username", std::string()), attributeValue("password", std::string()));
}
