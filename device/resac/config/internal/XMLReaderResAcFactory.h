// XMLReaderResAcFactory: reads the resource-access section of the player configuration into a
// ResourceFactoryConfig. Folder-private; one thread per reader.
#pragma once

#include "device/resac/config/ResourceFactoryConfig.h"
#include "utils/XMLReader.h"

#include <string>

class XMLReaderResAcFactory : public XMLReader {
public:
    // `config` is filled; relative file references resolve against `base`.
    XMLReaderResAcFactory(const URI& base, ResourceFactoryConfig& config) : m_oBase(base), m_rConfig(config) {}

    int parseElement() override;

private:
    void readFileReference(std::string& field) const;
    void readClockValue(const char* name, int64_t& field) const;
    void readSize(const char* name, int64_t& field) const;

    URI m_oBase;
    ResourceFactoryConfig& m_rConfig;
};
