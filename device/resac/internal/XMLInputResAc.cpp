#include "device/resac/internal/XMLInputResAc.h"

#include "device/resac/ResAc.h"

XMLInputResAc::XMLInputResAc(std::shared_ptr<ResAc> resource, std::exception_ptr* failure)
    : m_pResource(std::move(resource)), m_pFailure(failure)
{
}

URI XMLInputResAc::baseURI()
{
    return m_pResource->baseURI();
}

int XMLInputResAc::read(char* buffer, int length)
{
    try {
        return static_cast<int>(m_pResource->read(buffer, length > 0 ? static_cast<size_t>(length) : 0, false));
    } catch (const std::exception&) {
        if (m_pFailure)
            *m_pFailure = std::current_exception();
        return -1;
    }
}

void XMLInputResAc::close()
{
    try {
        m_pResource->close();
    } catch (const std::exception&) {
    }
}
