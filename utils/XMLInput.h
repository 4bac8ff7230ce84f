// XMLInput: the byte source an XMLReader pulls from, handed to libxml2 as the context of its input
// callbacks; XMLConstCharInput, XMLStringInput and XMLFileInput are the inputs of this library.
// Once handed to a reader, libxml2 owns the input (it closes and deletes it). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class URI;

class XMLInput {
public:
    // Hooks through which an input could serve included resources; no input supplies them and the
    // reader never registers them (every load besides the document itself is refused).
    using MatchCallback = int (*)(const char* uri);
    using OpenCallback = void* (*)(const char* uri);

    XMLInput() = default;
    XMLInput(const XMLInput&) = delete;
    XMLInput& operator=(const XMLInput&) = delete;
    virtual ~XMLInput();

    // Stores the encoding name handed to libxml2 (empty: the document decides). True by default.
    virtual bool init(const std::string& encoding);
    // Relative references in the document resolve against it; messages show its user form.
    virtual URI baseURI();
    // At most `length` bytes into `buffer`; returns the count, 0 at the end, -1 on an error.
    virtual int read(char* buffer, int length) = 0;
    virtual void close() = 0;
    virtual MatchCallback getMatchCallback();
    virtual OpenCallback getOpenCallback();

    const std::string& encoding() const { return m_strEncoding; }

    // libxml2 input callbacks; the context is the XMLInput. Closing also deletes the input.
    static int readCallback(void* context, char* buffer, int length);
    static int closeCallback(void* context);

protected:
    std::string m_strEncoding;
};

// Reads caller-owned bytes, which must outlive the parse; nothing is copied.
class XMLConstCharInput : public XMLInput {
public:
    XMLConstCharInput(const char* data, size_t length);

    // A short read also writes a zero byte right after the bytes it placed.
    int read(char* buffer, int length) override;
    void close() override;

protected:
    const char* m_pData;
    size_t m_nLength;
    size_t m_nPos = 0;
};

// Reads its own copy of a string.
class XMLStringInput : public XMLConstCharInput {
public:
    explicit XMLStringInput(const std::string& text);

private:
    std::string m_strText;
};

// Reads a file as it is (no decompression, no conversion).
class XMLFileInput : public XMLInput {
public:
    explicit XMLFileInput(const std::string& path);
    ~XMLFileInput() override;

    bool init(const std::string& encoding) override; // true only when the file is open
    URI baseURI() override;                          // the file URI of the name, open or not
    int read(char* buffer, int length) override;     // -1 without an open file
    void close() override;

private:
    FILE* m_pFile;
    std::string m_strFileName;
};
