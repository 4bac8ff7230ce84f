// XMLReaderProxy: reads the proxy file and applies each proxy element in document order, so the
// last one is in force. Folder-private; one thread per reader.
#pragma once

#include "device/resac/credentials/internal/XMLReaderConfigFile.h"

class ProxySettings;

class XMLReaderProxy : public XMLReaderConfigFile {
public:
    explicit XMLReaderProxy(ProxySettings& settings) : m_rSettings(settings) {}

protected:
    void readElement(const XMLName& name) override;

private:
    ProxySettings& m_rSettings;
};
