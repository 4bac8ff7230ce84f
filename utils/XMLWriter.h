// XMLWriter: writes XML through libxml2's text writer into an XMLOutput (a string or a file).
// Every operation answers true when libxml2 took it; the first refusal sets a failed flag that
// stays until the next init. Nothing throws. One thread at a time.
#pragma once

#include <string>

class XMLOutput;
class XMLStringOutput;
struct _xmlTextWriter;

#define QOV_XMLWRITER_PRINTF(f, a) __attribute__((format(printf, f, a)))

class XMLWriter {
public:
    enum StandaloneType { STANDALONE_OMIT = 0, STANDALONE_YES = 1, STANDALONE_NO = 2 };

    XMLWriter();
    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;
    // Flushes what is pending, closes the output and deletes it.
    ~XMLWriter();

    // For an output whose own init succeeded; on success the writer owns it, on failure the
    // caller keeps it. A writer that holds a document already finishes it on success (its
    // bytes are flushed and its output closed and deleted, so pointers to that output die).
    bool init(XMLOutput* output);
    // A new UTF-8 string output, stored in *out when out is not null (still owned by the writer).
    bool initForString(XMLStringOutput** out);
    // Creates or truncates the file.
    bool initForFile(const std::string& path);

    bool isFailed() const { return m_bFailed; }

    bool flush();
    // An empty version or encoding is left out of the declaration.
    bool startDocument(const std::string& version, const std::string& encoding, int standalone);
    // Closes every open element, then flushes.
    bool endDocument();
    bool setIndent(bool indent);
    // An "xmlns" attribute for an empty prefix, else "xmlns:" and the prefix.
    bool declareNS(const std::string& prefix, const std::string& namespaceURI);

    bool writeString(const std::string& text);
    bool writeFmtString(const char* format, ...) QOV_XMLWRITER_PRINTF(2, 3);
    bool writeBase64(const char* data, int length);
    bool writeRaw(const std::string& text);
    bool writeFmtRaw(const char* format, ...) QOV_XMLWRITER_PRINTF(2, 3);
    bool writePI(const std::string& target, const std::string& content);
    bool writeFmtPI(const std::string& target, const char* format, ...) QOV_XMLWRITER_PRINTF(3, 4);

    bool startElement(const std::string& name);
    bool endElement();
    // Null content writes an empty element; empty content a start and an end tag.
    bool writeElement(const std::string& name, const char* content);
    bool writeFmtElement(const std::string& name, const char* format, ...) QOV_XMLWRITER_PRINTF(3, 4);
    bool writeFmtElement(const char* name, const char* format, ...) QOV_XMLWRITER_PRINTF(3, 4);

    // In the NS forms an empty (or null) prefix and namespace URI are left out: no prefix, no
    // namespace declaration.
    bool startElementNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI);
    bool writeElementNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                        const std::string& content);
    bool writeFmtElementNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                           const char* format, ...) QOV_XMLWRITER_PRINTF(5, 6);
    bool writeFmtElementNS(const char* prefix, const char* name, const char* namespaceURI, const char* format, ...)
        QOV_XMLWRITER_PRINTF(5, 6);

    bool startAttribute(const std::string& name);
    bool endAttribute();
    bool writeAttribute(const std::string& name, const std::string& value);
    bool writeFmtAttribute(const std::string& name, const char* format, ...) QOV_XMLWRITER_PRINTF(3, 4);
    bool writeFmtAttribute(const char* name, const char* format, ...) QOV_XMLWRITER_PRINTF(3, 4);
    bool startAttributeNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI);
    bool writeAttributeNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                          const std::string& value);
    bool writeFmtAttributeNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                             const char* format, ...) QOV_XMLWRITER_PRINTF(5, 6);
    bool writeFmtAttributeNS(const char* prefix, const char* name, const char* namespaceURI, const char* format, ...)
        QOV_XMLWRITER_PRINTF(5, 6);

    bool startComment();
    bool endComment();
    bool writeComment(const std::string& text);
    bool writeFmtComment(const char* format, ...) QOV_XMLWRITER_PRINTF(2, 3);

    bool startCDATA();
    bool endCDATA();
    bool writeCDATA(const std::string& text);
    bool writeFmtCDATA(const char* format, ...) QOV_XMLWRITER_PRINTF(2, 3);

private:
    bool check(int rc);

    _xmlTextWriter* m_pWriter;
    XMLOutput* m_pOutput;
    bool m_bFailed;
};

#undef QOV_XMLWRITER_PRINTF
