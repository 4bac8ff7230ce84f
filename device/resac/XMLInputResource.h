// XMLInputResource: the XML input over a shared accessor whose get already succeeded, for the
// configuration readers and the document parser. The reader's thread only; once handed to a
// reader, libxml2 owns (closes and deletes) the input.
#pragma once

#include "utils/XMLInput.h"

#include <exception>
#include <memory>

class ResAc;

class XMLInputResource : public XMLInput {
public:
    // A standard exception thrown by the accessor's read is kept in `failure` (caller-owned, may
    // be null; it must outlive the parse), since the input itself is gone once libxml2 closed it.
    explicit XMLInputResource(std::shared_ptr<ResAc> resource, std::exception_ptr* failure = nullptr);

    // False without an accessor: the input cannot start.
    bool init(const std::string& encoding) override;
    URI baseURI() override; // the accessor's
    // -1 after keeping what the accessor threw.
    int read(char* buffer, int length) override;
    void close() override; // closes the accessor; never throws

private:
    std::shared_ptr<ResAc> m_pResource;
    std::exception_ptr* m_pFailure;
};
