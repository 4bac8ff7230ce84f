// XMLReaderResAcFactory: reads the resource-access section of the player configuration into a
// ResourceFactoryConfig; ConfigXMLInput: the XML input over the configuration's accessor.
// Folder-private; one thread per reader.
#pragma once

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactoryConfig.h"
#include "utils/XMLInput.h"
#include "utils/XMLReader.h"

#include <exception>
#include <memory>

class ConfigXMLInput : public XMLInput {
public:
    explicit ConfigXMLInput(std::shared_ptr<ResAc> resource) : m_pResource(std::move(resource)) {}

    URI baseURI() override { return m_pResource->baseURI(); }
    // -1 after keeping what the accessor threw.
    int read(char* buffer, int length) override;
    void close() override;

private:
    std::shared_ptr<ResAc> m_pResource;
};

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
