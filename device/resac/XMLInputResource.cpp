/*
 * Feeds an XML parser from a resource accessor, turning the accessor's exceptions into return
 * values; init must succeed first, because read and close use the accessor unchecked.
 */
#include "device/resac/XMLInputResource.h"

#include "device/resac/ResAc.h"

XMLInputResource::XMLInputResource(std::shared_ptr<ResAc> resource, std::exception_ptr* failure)
    : m_pResource(std::move(resource)), m_pFailure(failure)
{
}

bool XMLInputResource::init(const std::string& encoding)
{
    return m_pResource && XMLInput::init(encoding);
}

URI XMLInputResource::baseURI()
{
    return m_pResource ? m_pResource->baseURI() : URI();
}

int XMLInputResource::read(char* buffer, int length)
{
    try {
        // A negative length is read as 0, since the cast would make it huge.
        return static_cast<int>(m_pResource->read(buffer, length > 0 ? static_cast<size_t>(length) : 0, false));
    } catch (const std::exception&) {
        if (m_pFailure)
            *m_pFailure = std::current_exception();
        return -1;
    }
}

void XMLInputResource::close()
{
    // A failure to close is dropped.
    try {
        m_pResource->close();
    } catch (const std::exception&) {
    }
}
