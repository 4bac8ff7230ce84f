// XMLReaderConfigFile: base of the readers of the small XML files the player shares with the
// other programs of the device (credentials, proxy). Options 0: no DTD is loaded, no entity is
// substituted, nothing is fetched. Folder-private; one thread per reader, one read per reader.
#pragma once

#include "utils/XMLReader.h"

#include <exception>
#include <memory>
#include <string>

class ResAc;
class XMLName;

class XMLReaderConfigFile : public XMLReader {
public:
    XMLReaderConfigFile() : XMLReader(0) {}

    // Parses the content of an accessor whose get succeeded, or a text. False, with a readable
    // `error`, when the input could not be read or is not well-formed; what the elements before
    // the fault did stays done. Never throws for bad input.
    bool read(const std::shared_ptr<ResAc>& file, std::string& error);
    bool read(const std::string& text, std::string& error);

    // Logs each element's local name and hands the element starts to readElement.
    int parseElement() override;

protected:
    // With the reader on the start tag of `name`; its attributes are the reader's lookups.
    virtual void readElement(const XMLName& name) = 0;

private:
    bool finish(bool opened, std::string& error);

    std::exception_ptr m_pReadFailure; // what the accessor threw while the parser read it
};
