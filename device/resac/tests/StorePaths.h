// Small helpers of the store tests: the error code a call throws, and store paths from text.
#pragma once

#include "utils/QOVError.h"
#include "utils/URI.h"

#include <functional>
#include <string>

namespace storetest {

// The QOVError code `f` throws; -1 when it returns.
inline int codeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const QOVError& e) {
        return e.code();
    }
    return -1;
}

// A relative store path; a trailing "/" makes it a collection.
inline URI::Path rel(const std::string& s)
{
    URI::Path p = URI::Path::fromString(s);
    p.setAbsolute(false);
    p.setDirectory(!s.empty() && s.back() == '/');
    return p;
}

} // namespace storetest
