// XMLReader over arbitrary bytes: the first byte picks the reader options, the rest is the
// document. Walks every node the way the configuration and document readers do.
#include "utils/XMLAttributeMap.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class WalkReader : public XMLReader {
public:
    explicit WalkReader(int options) : XMLReader(options) {}
    // Elements are told apart by their position among the non-empty ones, so one input mixes three
    // paths. The 3rd and 6th call skipSignificantText, the 7th and 14th call skipElement and the
    // others just return. The 21st fits both tests and takes the first. An empty element never
    // raises the count, because the increment stands behind the !empty check.
    int parseElement() override
    {
        if (nodeType() != 1)
            return 1;
        XMLName name;
        bool empty = false;
        readElement(name, empty, m_attrs);
        m_attrs.set(name, attributeValue("id", "").c_str());
        m_attrs.getMyId();
        attributeValueAsInt("width", 0);
        attributeValueAsUnsigned64("duration", 0);
        attributeValueAsInt64("begin", 0);
        attributeValueAsDouble("x", 0);
        attributeValueAsFloat("y", 0);
        attributeValueAsBool("on", false);
        if (!empty && (++m_count % 3) == 0)
            skipSignificantText();
        else if (!empty && (m_count % 7) == 0)
            skipElement();
        return 1;
    }

private:
    XMLAttributeMap m_attrs;
    unsigned m_count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initializer runs once per process, so later inputs reuse the set-up library and
    // the silenced logger.
    static bool ready = [] {
        XMLUtils::init();
        log4cxx::Logger::getLogger(XMLUtils::loggerName())->setLevel(log4cxx::Level::getOff());
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    // Only the low three bits count: 0x0D gives options 5. A one-byte input is an empty document.
    WalkReader r(data[0] & 7);
    if (r.init(std::make_unique<XMLConstCharInput>(reinterpret_cast<const char*>(data + 1), size - 1)))
        r.parse(-1);
    int line = 0, column = 0;
    r.readError(&line, &column);
    return 0;
}
