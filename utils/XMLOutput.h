// XMLOutput: the sink an XMLWriter pushes bytes into, handed to libxml2 as the context of its output
// callbacks; XMLFileOutput and XMLStringOutput are the two sinks. One thread at a time.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

struct _xmlOutputBuffer;

class XMLOutput {
public:
    XMLOutput() = default;
    XMLOutput(const XMLOutput&) = delete;
    XMLOutput& operator=(const XMLOutput&) = delete;
    // Detaches and closes a buffer that is still open, so nothing more reaches the sink.
    virtual ~XMLOutput();

    // Creates the libxml2 output buffer with an encoder for `encoding` (none for empty, UTF-8 and
    // ASCII names). False when libxml2 does not know the encoding or refuses the buffer.
    virtual bool init(const std::string& encoding);
    // Returns the number of bytes taken, or -1 on an error.
    virtual int write(const char* data, int length) = 0;
    virtual int close() = 0;

    // libxml2 output callbacks; the context is the XMLOutput. Closing does not destroy the output.
    static int writeCallback(void* context, const char* data, int length);
    static int closeCallback(void* context);

    // The libxml2 buffer, none until init succeeds and again once libxml2 closed it.
    _xmlOutputBuffer* buffer() const { return m_pBuffer; }

protected:
    _xmlOutputBuffer* m_pBuffer = nullptr;
};

// Writes into a file created or truncated by the constructor.
class XMLFileOutput : public XMLOutput {
public:
    explicit XMLFileOutput(const std::string& path);
    ~XMLFileOutput() override;

    bool init(const std::string& encoding) override;  // false at once when the file is not open
    int write(const char* data, int length) override; // -1 on a short write
    int close() override;                             // the result of fclose; 0 when already closed

private:
    FILE* m_pFile;
};

// Collects the bytes in memory; read them with getString after the writer flushed or ended.
class XMLStringOutput : public XMLOutput {
public:
    XMLStringOutput() = default;

    int write(const char* data, int length) override;
    int close() override;
    std::string getString() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
};
