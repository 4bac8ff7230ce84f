// The document reader's two XML front ends over arbitrary bytes: the first byte picks the reader
// options, the rest is the document. The SAX front end must report what the text reader reports
// (utils/tests/XMLFrontEndTranscript.h): any difference aborts.
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"
#include "utils/tests/XMLFrontEndTranscript.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        XMLUtils::init();
        log4cxx::Logger::getLogger(XMLUtils::loggerName())->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    int options = 0;
    if (data[0] & 1)
        options |= XMLReader::OPT_ALLOW_UNDECLARED_XLINK;
    if (data[0] & 2)
        options |= XMLReader::OPT_IGNORE_ENCODING;
    std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string expected = qovtest::readerTranscript(document, options);
    std::string got = qovtest::saxTranscript(document, options);
    if (got != expected) {
        fprintf(stderr, "text reader:\n%s\nSAX reader:\n%s\n", expected.c_str(), got.c_str());
        abort();
    }
    return 0;
}
