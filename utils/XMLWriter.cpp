/*
 * Wraps libxml2's text writer so that a document is produced by a sequence of start, write and end
 * calls into one owned output. An init form has to succeed first; without a writer the operations
 * fail through the same path as a refusal by libxml2. Results pass through check, which turns
 * return codes into true or false and records a failure. The formatted forms build a string and
 * then do what their plain counterparts do. What may be written at a given moment, such as
 * attributes only while a start tag is open, is decided by libxml2's own state.
 */
#include "utils/XMLWriter.h"

#include "utils/StringUtils.h"
#include "utils/XMLOutput.h"
#include "utils/XMLUtils.h"

#include <libxml/xmlwriter.h>

#include <cstdarg>

namespace {

// The pointer is borrowed from the string and carries no length, so libxml2 reads up to the first
// zero byte.
const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

const xmlChar* X(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

// Empty texts stand for "none" in the namespace forms.
const xmlChar* orNone(const std::string& s)
{
    // An empty prefix must become null: given "", libxml2 would still add the colon and write
    // ":name".
    return s.empty() ? nullptr : X(s);
}

// Also takes null, which the std::string form cannot represent; the const char* overloads below
// depend on that.
const xmlChar* orNone(const char* s)
{
    return s && *s ? X(s) : nullptr;
}

} // namespace

XMLWriter::XMLWriter() : m_pWriter(nullptr), m_pOutput(nullptr), m_bFailed(false) {}

XMLWriter::~XMLWriter()
{
    if (m_pWriter)
        xmlFreeTextWriter(m_pWriter); // flushes and closes the output buffer
    delete m_pOutput;
}

bool XMLWriter::init(XMLOutput* output)
{
    XMLUtils::resetErrorHandler();
    // This return, like the one below, leaves the current document and the failed flag as they
    // were, and the caller still owns the output.
    if (!output || !output->buffer())
        return false;
    // The new writer is made before the old one is touched, so a failure here does not cost the
    // caller the document in progress.
    xmlTextWriterPtr w = xmlNewTextWriter(output->buffer());
    if (!w)
        return false;
    // The previous document is finished first: its buffered bytes reach its output, and the
    // writer, buffer and output are freed rather than forgotten.
    if (m_pWriter) {
        // Closes the elements still open (the call fails once none is left), without the
        // line break a second end of document would add.
        for (int open = 0; open < 1000000 && xmlTextWriterEndElement(m_pWriter) >= 0; ++open) {
        }
        // Has to come before the old output is deleted, because freeing the writer still flushes
        // pending bytes into that output.
        xmlFreeTextWriter(m_pWriter);
    }
    if (m_pOutput != output)
        delete m_pOutput;
    m_pWriter = w;
    m_pOutput = output;
    m_bFailed = false;
    return true;
}

bool XMLWriter::initForString(XMLStringOutput** out)
{
    XMLStringOutput* o = new XMLStringOutput();
    // The order matters: init refuses an output that has no buffer yet. In both failure cases
    // ownership has not passed to the writer, so the output is deleted here and *out stays unset.
    if (!o->init(std::string()) || !init(o)) {
        delete o;
        return false;
    }
    // The pointer handed out is borrowed: it dies with this writer or at its next successful init.
    if (out)
        *out = o;
    return true;
}

bool XMLWriter::initForFile(const std::string& path)
{
    XMLFileOutput* o = new XMLFileOutput(path);
    // Same ownership rule as for strings: until init succeeds, the output is still ours to delete.
    if (!o->init(std::string()) || !init(o)) {
        delete o;
        return false;
    }
    return true;
}

// libxml2 answers with a byte count or 0 on success and a negative value on failure, so 0 counts
// as success. The flag is only ever set here, never cleared: after one refusal later calls are
// still tried and may return true, while isFailed goes on reporting the earlier loss.
bool XMLWriter::check(int rc)
{
    if (rc >= 0)
        return true;
    m_bFailed = true;
    return false;
}

// Without a writer the expression is not evaluated and -1 stands in for its result, so a call
// before init returns false and sets the failed flag.
#define QOV_WRITER_CALL(expr) check(m_pWriter ? (expr) : -1)

// Formats into a string first so that every formatted form shares the plain call's path.
#define QOV_WRITER_VFMT(format, text)                                                                                  \
    std::string text;                                                                                                  \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        text = strvfmt(format, args);                                                                                  \
        va_end(args);                                                                                                  \
    }

// The destructor's final flush reports nothing, so a caller that needs to know whether the last
// bytes went out calls this or endDocument first.
bool XMLWriter::flush()
{
    return QOV_WRITER_CALL(xmlTextWriterFlush(m_pWriter));
}

bool XMLWriter::startDocument(const std::string& version, const std::string& encoding, int standalone)
{
    // A value other than the two named constants is treated like STANDALONE_OMIT.
    const char* sa = standalone == STANDALONE_YES ? "yes" : standalone == STANDALONE_NO ? "no" : nullptr;
    return QOV_WRITER_CALL(xmlTextWriterStartDocument(m_pWriter, version.empty() ? nullptr : version.c_str(),
                                                      encoding.empty() ? nullptr : encoding.c_str(), sa));
}

bool XMLWriter::endDocument()
{
    // The writer and output stay in place afterwards, so a string output can still be read until
    // the next init or destruction.
    if (!QOV_WRITER_CALL(xmlTextWriterEndDocument(m_pWriter)))
        return false;
    return flush();
}

bool XMLWriter::setIndent(bool indent)
{
    return QOV_WRITER_CALL(xmlTextWriterSetIndent(m_pWriter, indent ? 1 : 0));
}

// Goes out as an ordinary attribute, so the element's start tag must still be open: prefix "p"
// gives xmlns:p="...".
bool XMLWriter::declareNS(const std::string& prefix, const std::string& namespaceURI)
{
    return writeAttribute(prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix, namespaceURI);
}

// libxml2 escapes markup characters in element text and attribute values: "a<b" is written as
// "a&lt;b".
bool XMLWriter::writeString(const std::string& text)
{
    return QOV_WRITER_CALL(xmlTextWriterWriteString(m_pWriter, X(text)));
}

// Escaping happens after formatting, so inserted arguments are escaped as well.
bool XMLWriter::writeFmtString(const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeString(text);
}

bool XMLWriter::writeBase64(const char* data, int length)
{
    // Encodes length bytes from offset 0; zero bytes in the data do not end it.
    return QOV_WRITER_CALL(xmlTextWriterWriteBase64(m_pWriter, data, 0, length));
}

// Nothing is escaped here, so the text must already be well-formed markup for the place it goes
// to.
bool XMLWriter::writeRaw(const std::string& text)
{
    return QOV_WRITER_CALL(xmlTextWriterWriteRaw(m_pWriter, X(text)));
}

bool XMLWriter::writeFmtRaw(const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeRaw(text);
}

// libxml2 refuses the reserved target "xml" in upper or lower case; the declaration comes from
// startDocument.
bool XMLWriter::writePI(const std::string& target, const std::string& content)
{
    return QOV_WRITER_CALL(xmlTextWriterWritePI(m_pWriter, X(target), X(content)));
}

bool XMLWriter::writeFmtPI(const std::string& target, const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writePI(target, text);
}

bool XMLWriter::startElement(const std::string& name)
{
    return QOV_WRITER_CALL(xmlTextWriterStartElement(m_pWriter, X(name)));
}

// Closes the innermost open element. With none open libxml2 refuses, and that sets the failed flag
// too.
bool XMLWriter::endElement()
{
    return QOV_WRITER_CALL(xmlTextWriterEndElement(m_pWriter));
}

bool XMLWriter::writeElement(const std::string& name, const char* content)
{
    // If the start is refused, the end is not attempted; otherwise it would close the enclosing
    // element instead.
    if (!content)
        return startElement(name) && endElement();
    return QOV_WRITER_CALL(xmlTextWriterWriteElement(m_pWriter, X(name), X(content)));
}

bool XMLWriter::writeFmtElement(const std::string& name, const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    // c_str is never null, so a format that yields no characters still writes a start and an end
    // tag, not the empty-element form.
    return writeElement(name, text.c_str());
}

bool XMLWriter::writeFmtElement(const char* name, const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    // A std::string must not be built from null. The empty name used instead is refused by
    // libxml2, so a null name ends as a recorded failure.
    return writeElement(name ? name : "", text.c_str());
}

bool XMLWriter::startElementNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI)
{
    return QOV_WRITER_CALL(xmlTextWriterStartElementNS(m_pWriter, orNone(prefix), X(name), orNone(namespaceURI)));
}

bool XMLWriter::writeElementNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                               const std::string& content)
{
    return QOV_WRITER_CALL(
        xmlTextWriterWriteElementNS(m_pWriter, orNone(prefix), X(name), orNone(namespaceURI), X(content)));
}

bool XMLWriter::writeFmtElementNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                                  const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeElementNS(prefix, name, namespaceURI, text);
}

bool XMLWriter::writeFmtElementNS(const char* prefix, const char* name, const char* namespaceURI, const char* format,
                                  ...)
{
    QOV_WRITER_VFMT(format, text);
    // Calls libxml2 directly instead of going through writeElementNS, whose std::string parameters
    // could not take a null prefix or namespace URI.
    return QOV_WRITER_CALL(
        xmlTextWriterWriteElementNS(m_pWriter, orNone(prefix), X(name ? name : ""), orNone(namespaceURI), X(text)));
}

// Valid only while a start tag is open; the value then comes from writeString calls up to
// endAttribute.
bool XMLWriter::startAttribute(const std::string& name)
{
    return QOV_WRITER_CALL(xmlTextWriterStartAttribute(m_pWriter, X(name)));
}

bool XMLWriter::endAttribute()
{
    return QOV_WRITER_CALL(xmlTextWriterEndAttribute(m_pWriter));
}

bool XMLWriter::writeAttribute(const std::string& name, const std::string& value)
{
    return QOV_WRITER_CALL(xmlTextWriterWriteAttribute(m_pWriter, X(name), X(value)));
}

bool XMLWriter::writeFmtAttribute(const std::string& name, const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeAttribute(name, text);
}

bool XMLWriter::writeFmtAttribute(const char* name, const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeAttribute(name ? name : "", text);
}

// For a given namespace URI libxml2 adds the declaration to the start tag itself, so no separate
// declareNS call is needed for it.
bool XMLWriter::startAttributeNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI)
{
    return QOV_WRITER_CALL(xmlTextWriterStartAttributeNS(m_pWriter, orNone(prefix), X(name), orNone(namespaceURI)));
}

bool XMLWriter::writeAttributeNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                                 const std::string& value)
{
    return QOV_WRITER_CALL(
        xmlTextWriterWriteAttributeNS(m_pWriter, orNone(prefix), X(name), orNone(namespaceURI), X(value)));
}

bool XMLWriter::writeFmtAttributeNS(const std::string& prefix, const std::string& name, const std::string& namespaceURI,
                                    const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeAttributeNS(prefix, name, namespaceURI, text);
}

bool XMLWriter::writeFmtAttributeNS(const char* prefix, const char* name, const char* namespaceURI, const char* format,
                                    ...)
{
    QOV_WRITER_VFMT(format, text);
    return QOV_WRITER_CALL(
        xmlTextWriterWriteAttributeNS(m_pWriter, orNone(prefix), X(name ? name : ""), orNone(namespaceURI), X(text)));
}

bool XMLWriter::startComment()
{
    return QOV_WRITER_CALL(xmlTextWriterStartComment(m_pWriter));
}

bool XMLWriter::endComment()
{
    return QOV_WRITER_CALL(xmlTextWriterEndComment(m_pWriter));
}

// XML has no escapes inside a comment: the text goes out as it is and must not contain "--".
bool XMLWriter::writeComment(const std::string& text)
{
    return QOV_WRITER_CALL(xmlTextWriterWriteComment(m_pWriter, X(text)));
}

bool XMLWriter::writeFmtComment(const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeComment(text);
}

bool XMLWriter::startCDATA()
{
    return QOV_WRITER_CALL(xmlTextWriterStartCDATA(m_pWriter));
}

bool XMLWriter::endCDATA()
{
    return QOV_WRITER_CALL(xmlTextWriterEndCDATA(m_pWriter));
}

// The text is written unescaped, so it must not contain "]]>", which would end the section early.
bool XMLWriter::writeCDATA(const std::string& text)
{
    return QOV_WRITER_CALL(xmlTextWriterWriteCDATA(m_pWriter, X(text)));
}

bool XMLWriter::writeFmtCDATA(const char* format, ...)
{
    QOV_WRITER_VFMT(format, text);
    return writeCDATA(text);
}
