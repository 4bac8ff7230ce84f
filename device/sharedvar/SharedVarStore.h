// SharedVar::Store: the interface through which the shared-variable service reads and writes
// current values (durations in microseconds). Implementations say which threads may call.
#pragma once

#include <chrono>
#include <string>

namespace SharedVar {

class Store {
public:
    virtual ~Store() = default;
    virtual bool getItem(const std::string& key, std::string& value, std::chrono::microseconds& duration) = 0;
    virtual bool setItem(const std::string& key, const std::string& value, std::chrono::microseconds duration) = 0;
    // Writes only when the stored value equals `expected` (absent counts as ""); on refusal the
    // current value and duration come back.
    virtual bool compareAndSetItem(const std::string& key, const std::string& expected, const std::string& value,
                                   std::chrono::microseconds duration, std::string& current,
                                   std::chrono::microseconds& currentDuration) = 0;
};

class Server;

} // namespace SharedVar
