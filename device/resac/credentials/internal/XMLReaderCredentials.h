// XMLReaderCredentials: reads the credentials file into a credentials store, entry by entry in
// document order; invalid entries are skipped with a warning. Folder-private; the caller holds
// the store's lock for the whole read.
#pragma once

#include "device/resac/credentials/internal/XMLReaderConfigFile.h"

class CredentialsStore;

class XMLReaderCredentials : public XMLReaderConfigFile {
public:
    explicit XMLReaderCredentials(CredentialsStore& store) : m_rStore(store) {}

protected:
    void readElement(const XMLName& name) override;

private:
    CredentialsStore& m_rStore;
};
