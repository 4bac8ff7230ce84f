// What the two XML front ends of utils (XMLReader and XMLSaxReader) share: the entity-counting
// input and the error policy. utils only; one thread at a time.
#pragma once

#include <cstddef>
#include <list>
#include <string>

class XMLInput;
struct _xmlError;

namespace xml_internal {

// Counts entity references in the raw document on their way to libxml2 and cuts the input off
// past XMLReader::MAX_ENTITY_REFERENCES. A reference may be split across reads, so the scan keeps
// its state. Closing closes the wrapped input and deletes this object.
class EntityCountingInput {
public:
    EntityCountingInput(XMLInput* input, std::string displayName);

    static int readCallback(void* context, char* buffer, int length);
    static int closeCallback(void* context);

private:
    bool predefined() const;
    // False once the count passes the limit.
    bool scan(const char* p, size_t n);

    XMLInput* m_pInput;
    std::string m_strDisplayName;
    size_t m_nCount = 0;
    bool m_bInName = false;
    char m_aName[5] = {};
    size_t m_nName = 0;
    bool m_bOver = false;
};

// Logs one libxml2 error under the document's display name and appends its line to `messages`
// (may be null). Applies the forgiveness rules of `options` (XMLReader::Options): a forgiven
// error's parser error number is reset. True when the error must fail the read although libxml2
// itself would go on (an unforgiven namespace or DTD error).
bool reportError(const std::string& displayName, int options, std::list<std::string>* messages, _xmlError* error);

} // namespace xml_internal
