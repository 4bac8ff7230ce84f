/*
 * Feeds XML bytes to libxml2 from memory or from a file. libxml2 knows only the two static
 * callbacks, which cast the context back to XMLInput and forward to the virtual read and close.
 * init stores the encoding name and, for a file, also reports whether the constructor could open
 * it.
 */
#include "utils/XMLInput.h"

#include "utils/URI.h"

#include <cstring>

XMLInput::~XMLInput() = default;

bool XMLInput::init(const std::string& encoding)
{
    m_strEncoding = encoding;
    return true;
}

URI XMLInput::baseURI()
{
    return URI::Empty;
}

XMLInput::MatchCallback XMLInput::getMatchCallback()
{
    return nullptr;
}

XMLInput::OpenCallback XMLInput::getOpenCallback()
{
    return nullptr;
}

int XMLInput::readCallback(void* context, char* buffer, int length)
{
    return static_cast<XMLInput*>(context)->read(buffer, length);
}

int XMLInput::closeCallback(void* context)
{
    XMLInput* in = static_cast<XMLInput*>(context);
    in->close();
    delete in;
    return 0;
}

XMLConstCharInput::XMLConstCharInput(const char* data, size_t length) : m_pData(data), m_nLength(length) {}

int XMLConstCharInput::read(char* buffer, int length)
{
    if (length < 0)
        return -1;
    size_t left = m_nLength - m_nPos;
    // Clamps to what is left: with 10 bytes, position 8 and length 4, 2 bytes are copied,
    // buffer[2] becomes 0 and the next call returns 0.
    size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    if (n > 0)
        memcpy(buffer, m_pData + m_nPos, n);
    if (n < static_cast<size_t>(length))
        buffer[n] = 0;
    m_nPos += n;
    return static_cast<int>(n);
}

void XMLConstCharInput::close() {}

XMLStringInput::XMLStringInput(const std::string& text) : XMLConstCharInput(nullptr, 0), m_strText(text)
{
    // Set here and not through the base constructor, which runs before m_strText exists.
    m_pData = m_strText.data();
    m_nLength = m_strText.size();
}

XMLFileInput::XMLFileInput(const std::string& path) : m_pFile(fopen(path.c_str(), "r")), m_strFileName(path) {}

XMLFileInput::~XMLFileInput()
{
    close();
}

bool XMLFileInput::init(const std::string& encoding)
{
    XMLInput::init(encoding);
    return m_pFile != nullptr;
}

URI XMLFileInput::baseURI()
{
    return URI::fromFileName(m_strFileName);
}

int XMLFileInput::read(char* buffer, int length)
{
    if (!m_pFile || length < 0)
        return -1;
    size_t n = fread(buffer, 1, static_cast<size_t>(length), m_pFile);
    if (n == 0 && ferror(m_pFile))
        return -1;
    return static_cast<int>(n);
}

void XMLFileInput::close()
{
    // Runs twice for a file libxml2 closes, from closeCallback and again from the destructor; the
    // null pointer makes the second call a no-op.
    if (m_pFile) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}
