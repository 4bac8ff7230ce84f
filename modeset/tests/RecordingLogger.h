// RecordingLogger: a flog::Logger that keeps every message (test helper).
#pragma once

#include "modeset/Logger.h"

#include <string>
#include <utility>
#include <vector>

class RecordingLogger : public flog::Logger {
public:
    RecordingLogger() { debug = true; }
    void logMessageAtLevel(flog::LogLevel level, const std::string& message) override
    {
        lines.emplace_back(level, message);
    }
    std::vector<std::string> at(flog::LogLevel level) const
    {
        std::vector<std::string> out;
        for (auto& l : lines) {
            if (l.first == level)
                out.push_back(l.second);
        }
        return out;
    }
    std::vector<std::pair<flog::LogLevel, std::string>> lines;
};
