#include "device/resac/credentials/internal/XMLReaderConfigFile.h"

#include "device/resac/Resource.h"
#include "device/resac/XMLInputResource.h"
#include "utils/XMLName.h"
#include "utils/qovlog.h"

#include <libxml/xmlreader.h>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_RESOURCE));

bool XMLReaderConfigFile::read(const std::shared_ptr<ResAc>& file, std::string& error)
{
    m_pReadFailure = nullptr;
    return finish(init(std::make_unique<XMLInputResource>(file, &m_pReadFailure)), error);
}

bool XMLReaderConfigFile::read(const std::string& text, std::string& error)
{
    m_pReadFailure = nullptr;
    return finish(initForString(text), error);
}

bool XMLReaderConfigFile::finish(bool opened, std::string& error)
{
    if (opened)
        parse(-1);
    if (m_pReadFailure) {
        try {
            std::rethrow_exception(m_pReadFailure);
        } catch (const std::exception& e) {
            error = e.what();
        }
        return false;
    }
    int line = 0, column = 0;
    if (!opened) {
        error = "not an XML document";
        return false;
    }
    if (readError(&line, &column)) {
        error = "not well-formed XML at line " + std::to_string(line) + " column " + std::to_string(column);
        return false;
    }
    return true;
}

int XMLReaderConfigFile::parseElement()
{
    if (nodeType() != XML_READER_TYPE_ELEMENT)
        return 1;
    XMLName name;
    readElementName(name);
    QOVLOG_TRACE(s_log, "Name: '%s'", name.name.c_str() ? name.name.c_str() : "");
    readElement(name);
    return 1;
}
