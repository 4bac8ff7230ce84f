/*
 * Turns a logger type into its dotted name through a table built once, and defines the abstract
 * stream's virtual destructor.
 */
#include "device/resac/Resource.h"

#include "utils/qovlog.h"

#include <array>

Resource::~Resource() = default;

const std::string& Resource::loggerName(LoggerType type)
{
    // Entries follow the order of LoggerType, whose value is the index. C++ makes the first call's
    // initialisation thread-safe.
    static const std::array<std::string, 8> s_aNames = [] {
        const std::string top = qovlog::append(qovlog::TOP_LOGGER_NAME, "resource");
        return std::array<std::string, 8>{top,
                                          qovlog::append(top, "read"),
                                          qovlog::append(top, "write"),
                                          qovlog::append(top, "manage"),
                                          qovlog::append(top, "cache"),
                                          qovlog::append(top, "net"),
                                          qovlog::append(top, "cal"),
                                          qovlog::append(top, "media")};
    }();
    // A negative value turns into a huge size_t, so -1 and 8 both fall back to index 0.
    size_t i = static_cast<size_t>(type);
    return s_aNames[i < s_aNames.size() ? i : 0];
}
