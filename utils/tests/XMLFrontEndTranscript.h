// What a document reader sees of a document, as text, through each of the two XML front ends
// (XMLReader node by node, XMLSaxReader by callbacks): elements with names, lines and attributes,
// text nodes by type, comments, entity references, and the failure with its first error line, or
// the messages of a read that did not fail. Equal transcripts: the front ends agree. For the
// tests and the fuzz target; one thread.
#pragma once

#include "utils/XMLAttributeMap.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLReader.h"
#include "utils/XMLSaxReader.h"

#include <cstdio>
#include <list>
#include <memory>
#include <string>

namespace qovtest {

inline std::string describeName(const XMLName& name)
{
    std::string out = "{";
    out += name.ns.c_str() ? name.ns.c_str() : "(null)";
    out += "}";
    out += name.name.c_str() ? name.name.c_str() : "(null)";
    return out;
}

inline std::string describeAttributes(const XMLAttributeMap& attributes)
{
    std::string out;
    for (const XMLAttributeMap::NV& nv : attributes)
        out += " " + describeName(nv.name) + "=\"" + nv.value + "\"";
    return out;
}

// The end of a transcript: how the read ended and, for a failed one, where (the first error
// message's line and column, else the parser's), as the document parser reports it; for a read
// that went through, every message.
inline std::string describeEnd(bool failed, int line, int column, const std::list<std::string>& messages)
{
    if (!failed) {
        std::string out = "end\n";
        for (const std::string& m : messages)
            out += m + "\n";
        return out;
    }
    for (const std::string& m : messages) {
        int l = 0, c = 0;
        if (sscanf(m.c_str(), "ERROR: line %d column %d", &l, &c) == 2) {
            line = l;
            column = c;
            break;
        }
    }
    return "failed at " + std::to_string(line) + ":" + std::to_string(column) + "\n";
}

inline std::string textEvent(int type, const char* value, long line)
{
    return "text" + std::to_string(type) + "@" + std::to_string(line) + " \"" + value + "\"\n";
}

// The input of a document; `encoding` (empty: the document's own) is handed to the parser.
inline std::unique_ptr<XMLInput> inputOf(const std::string& document, const std::string& encoding)
{
    auto input = std::make_unique<XMLStringInput>(document);
    input->init(encoding);
    return input;
}

inline std::string readerTranscript(const std::string& document, int options, const std::string& encoding = "")
{
    std::list<std::string> messages;
    XMLReader reader(options | XMLReader::OPT_RECOVER, &messages);
    if (!reader.init(inputOf(document, encoding)))
        return "no parser\n";
    std::string out;
    for (int type; (type = reader.readNode()) != 0;) {
        switch (type) {
        case 1: {
            XMLName name;
            bool empty = false;
            reader.readElementName(name, empty);
            long line = reader.readLineNumber();
            XMLAttributeMap attributes;
            reader.readAttributes(attributes, name);
            out += "<" + describeName(name) + "@" + std::to_string(line) + describeAttributes(attributes) + ">\n";
            if (empty)
                out += "</>\n";
            break;
        }
        case 15:
            out += "</>\n";
            break;
        case 3:
        case 4:
        case 13:
        case 14:
            if (const char* value = reader.readValue())
                out += textEvent(type, value, reader.readLineNumber());
            break;
        case 8: {
            const char* value = reader.readValue();
            out += std::string("comment \"") + (value ? value : "") + "\"\n";
            break;
        }
        case 7:
        case 10:
            break;
        default:
            out += "node" + std::to_string(type) + "\n";
            break;
        }
    }
    int line = -1, column = -1;
    bool failed = reader.readError(&line, &column);
    // A failed read's nodes are thrown away; the text reader reads ahead past some of them.
    return (failed ? std::string() : out) + describeEnd(failed, line, column, messages);
}

class TranscriptHandler : public XMLSaxReader::Handler {
public:
    bool startElement(XMLSaxReader& reader, const XMLName& name, long line) override
    {
        XMLAttributeMap attributes;
        reader.readAttributes(attributes, name);
        out += "<" + describeName(name) + "@" + std::to_string(line) + describeAttributes(attributes) + ">\n";
        return true;
    }
    void endElement() override { out += "</>\n"; }
    void text(int type, const char* value, size_t, long line) override { out += textEvent(type, value, line); }
    void comment(const char* value) override { out += std::string("comment \"") + value + "\"\n"; }
    void otherNode(int type) override { out += "node" + std::to_string(type) + "\n"; }

    std::string out;
};

inline std::string saxTranscript(const std::string& document, int options, const std::string& encoding = "")
{
    std::list<std::string> messages;
    XMLSaxReader reader(options, &messages);
    TranscriptHandler handler;
    if (!reader.parse(inputOf(document, encoding), handler))
        return "no parser\n";
    int line = -1, column = -1;
    bool failed = reader.readError(&line, &column);
    return (failed ? std::string() : handler.out) + describeEnd(failed, line, column, messages);
}

} // namespace qovtest
