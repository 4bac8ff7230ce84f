// A shared-variable server for the device-control tests: local values it stores land in a
// recording Store, so a test sees each update the thread made (name, value, time), in order.
#pragma once

#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/SharedVarStore.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace comport::test {

class RecordingStore : public SharedVar::Store {
public:
    struct Item {
        std::string name, value;
        int64_t micros = 0;
    };
    bool getItem(const std::string&, std::string&, std::chrono::microseconds&) override { return false; }
    bool setItem(const std::string& key, const std::string& value, std::chrono::microseconds duration) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_vItems.push_back(Item{key, value, duration.count()});
        return true;
    }
    bool compareAndSetItem(const std::string&, const std::string&, const std::string&, std::chrono::microseconds,
                           std::string&, std::chrono::microseconds&) override
    {
        return false;
    }
    std::vector<Item> items() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_vItems;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Item> m_vItems;
};

// The server (never started: updates need no loop) over its recording store.
struct SharedVarRecorder {
    SharedVarRecorder() { server.setStore(&store); }
    ~SharedVarRecorder() { server.setStore(nullptr); }
    // "name=value" per update.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& i : store.items())
            out.push_back(i.name + "=" + i.value);
        return out;
    }
    RecordingStore store;
    SharedVar::Server server;
};

} // namespace comport::test
