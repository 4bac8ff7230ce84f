// XMLInputResAc: the XML input over a shared accessor whose get already succeeded. Folder-private;
// the reader's thread only. Once handed to a reader, libxml2 owns (closes and deletes) the input.
#pragma once

#include "utils/XMLInput.h"

#include <exception>
#include <memory>

class ResAc;

class XMLInputResAc : public XMLInput {
public:
    // A standard exception thrown by the accessor's read is kept in `failure` (caller-owned, may
    // be null; it must outlive the parse), since the input itself is gone once libxml2 closed it.
    explicit XMLInputResAc(std::shared_ptr<ResAc> resource, std::exception_ptr* failure = nullptr);

    URI baseURI() override; // the accessor's
    // -1 after keeping what the accessor threw.
    int read(char* buffer, int length) override;
    void close() override; // closes the accessor; never throws

private:
    std::shared_ptr<ResAc> m_pResource;
    std::exception_ptr* m_pFailure;
};
