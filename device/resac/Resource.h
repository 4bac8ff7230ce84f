// Resource: the abstract byte stream every resource accessor is, with the initiator (document
// and line) that referenced it, and the names of the resource layer's loggers. Not thread-safe
// per object; loggerName may be called from any thread.
#pragma once

#include "utils/URI.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Resource {
public:
    enum Seek : int32_t { FROM_START = 0, FROM_CURRENT = 1, FROM_END = 2 };

    enum LoggerType : int32_t {
        LOGGER_RESOURCE = 0,
        LOGGER_READ = 1,
        LOGGER_WRITE = 2,
        LOGGER_MANAGE = 3,
        LOGGER_CACHE = 4,
        LOGGER_NET = 5,
        LOGGER_CAL = 6,
        LOGGER_MEDIA = 7
    };

    Resource(const URI& initiatorURI, int32_t initiatorLine)
        : m_oInitiatorURI(initiatorURI), m_iInitiatorLine(initiatorLine)
    {
    }
    virtual ~Resource();

    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Copies up to `count` bytes into `buffer`; returns the bytes copied. `flag` is the accessor's
    // own (the network accessor: return after the first bytes that arrive).
    virtual size_t read(void* buffer, size_t count, bool flag) = 0;
    virtual void close() = 0;
    // Returns the new position.
    virtual int64_t seek(int64_t offset, Seek origin) = 0;

    // "qov.resource", "qov.resource.read", ... Built once on first use; lives until exit.
    static const std::string& loggerName(LoggerType type);

    const URI& initiatorURI() const { return m_oInitiatorURI; }
    int32_t initiatorLine() const { return m_iInitiatorLine; }

protected:
    const URI m_oInitiatorURI;      // the document that referenced the resource
    const int32_t m_iInitiatorLine; // line of the reference; -1 when unknown
};
