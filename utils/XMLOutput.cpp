/*
 * Carries the bytes libxml2 serialises to a file or a string. init creates the libxml2 buffer with
 * this object as context; its callbacks forward to the virtual write and close. Whichever side
 * ends first, m_pBuffer is reset so that the buffer is closed only once.
 */
#include "utils/XMLOutput.h"

#include <libxml/encoding.h>
#include <libxml/xmlIO.h>

XMLOutput::~XMLOutput()
{
    if (m_pBuffer) {
        xmlOutputBufferPtr buf = m_pBuffer;
        m_pBuffer = nullptr;
        // By now the derived sink is already destroyed, so a callback would reach a pure virtual
        // write or close. With both pointers null, libxml2 only frees the buffer, and bytes not
        // flushed before are dropped.
        buf->writecallback = nullptr;
        buf->closecallback = nullptr;
        xmlOutputBufferClose(buf);
    }
}

bool XMLOutput::init(const std::string& encoding)
{
    xmlCharEncodingHandlerPtr encoder = nullptr;
    if (!encoding.empty()) {
        xmlCharEncoding e = xmlParseCharEncoding(encoding.c_str());
        // libxml2 holds text as UTF-8 internally, so these two names need no conversion;
        // "ISO-8859-1", for example, goes on to the handler lookup.
        if (e != XML_CHAR_ENCODING_UTF8 && e != XML_CHAR_ENCODING_ASCII) {
            encoder = xmlFindCharEncodingHandler(encoding.c_str());
            if (!encoder)
                return false;
        }
    }
    m_pBuffer = xmlOutputBufferCreateIO(&XMLOutput::writeCallback, &XMLOutput::closeCallback, this, encoder);
    return m_pBuffer != nullptr;
}

int XMLOutput::writeCallback(void* context, const char* data, int length)
{
    return static_cast<XMLOutput*>(context)->write(data, length);
}

int XMLOutput::closeCallback(void* context)
{
    XMLOutput* out = static_cast<XMLOutput*>(context);
    out->close();
    // libxml2 frees the buffer after this call; a pointer kept here would make the destructor
    // close it again.
    out->m_pBuffer = nullptr;
    return 0;
}

XMLFileOutput::XMLFileOutput(const std::string& path) : m_pFile(fopen(path.c_str(), "w")) {}

XMLFileOutput::~XMLFileOutput()
{
    if (m_pFile) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool XMLFileOutput::init(const std::string& encoding)
{
    if (!m_pFile)
        return false;
    return XMLOutput::init(encoding);
}

int XMLFileOutput::write(const char* data, int length)
{
    if (!m_pFile || length < 0)
        return -1;
    size_t n = fwrite(data, 1, static_cast<size_t>(length), m_pFile);
    return n < static_cast<size_t>(length) ? -1 : length;
}

int XMLFileOutput::close()
{
    if (!m_pFile)
        return 0;
    // fclose writes out what stdio still buffers, so a full disk may show only in this result. The
    // stream is gone even when it fails, hence the unconditional reset.
    int rc = fclose(m_pFile);
    m_pFile = nullptr;
    return rc;
}

int XMLStringOutput::write(const char* data, int length)
{
    if (length < 0)
        return -1;
    m_stream.write(data, length);
    return m_stream.fail() || m_stream.bad() ? -1 : length;
}

int XMLStringOutput::close()
{
    m_stream.flush();
    return 0;
}
