// Readers of what ffprobe and the trace_headers filter wrote beside the test streams
// (tests/make-streams.sh): the stream folder, JSON, the trace's syntax structures and fields,
// a field-by-field comparison, and ffmpeg's caption extraction. Header-only; shared by the
// stream tests of every codec.
#pragma once

#include "utils/JSON.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ffmpegtest {

inline std::string path(const std::string& name)
{
    return std::string(QOV_BITSTREAM_STREAMS) + "/" + name;
}

inline std::vector<uint8_t> readBytes(const std::string& name)
{
    std::ifstream in(path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline JSON::Ptr readJson(const std::string& name)
{
    std::ifstream in(path(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return JSON::parse(ss.str());
}

inline std::string text(const JSON* v)
{
    return v ? v->toString() : std::string();
}

inline long number(const JSON* v)
{
    if (!v)
        return -1;
    if (v->type == JSON::TypeString)
        return std::strtol(v->toString().c_str(), nullptr, 0);
    return static_cast<long>(static_cast<double>(*v));
}

// One syntax structure of the trace: its title and its fields in order.
struct TraceUnit {
    std::string title;
    std::vector<std::pair<std::string, long>> fields;
    long get(const std::string& name, long fallback = -1) const
    {
        for (const auto& [n, v] : fields)
            if (n == name)
                return v;
        return fallback;
    }
};

inline std::vector<TraceUnit> readTraceFile(const std::string& file)
{
    std::vector<TraceUnit> units;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t close = line.find("] ");
        if (close == std::string::npos)
            continue;
        const std::string rest = line.substr(close + 2);
        if (rest.empty())
            continue;
        if (!std::isdigit(static_cast<unsigned char>(rest[0]))) {
            units.push_back({rest, {}});
            continue;
        }
        std::istringstream fields(rest);
        std::string position, field, bits, equals;
        long value = 0;
        fields >> position >> field >> bits >> equals >> value;
        if (equals == "=" && !units.empty())
            units.back().fields.emplace_back(field, value);
    }
    return units;
}

inline std::vector<TraceUnit> readTrace(const std::string& name)
{
    return readTraceFile(path(name));
}

inline std::vector<const TraceUnit*> unitsTitled(const std::vector<TraceUnit>& all, const std::string& title)
{
    std::vector<const TraceUnit*> out;
    for (const TraceUnit& u : all)
        if (u.title == title)
            out.push_back(&u);
    return out;
}

// Compares every trace field the table knows; returns the number compared.
using Getter = std::function<long(const std::string& name, int index)>;

inline int compareFields(const TraceUnit& unit, const Getter& ours, const std::string& where)
{
    int compared = 0;
    std::map<std::string, int> seen;
    for (const auto& [full, value] : unit.fields) {
        std::string name = full;
        int index = -1;
        if (const size_t b = full.find('['); b != std::string::npos) {
            name = full.substr(0, b);
            index = std::atoi(full.c_str() + b + 1);
        } else {
            index = seen[name]++; // repeated fields (marking operations) in order
        }
        const long mine = ours(name, index);
        if (mine == LONG_MIN)
            continue;
        EXPECT_EQ(mine, value) << where << " " << full;
        ++compared;
    }
    return compared;
}

inline std::string hexOf(const std::vector<uint8_t>& bytes)
{
    std::string hex;
    for (uint8_t b : bytes)
        hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// The valid caption triplets of each packet ffmpeg's extraction gave, as hex: from ffprobe's
// JSON of `movie=f[out0+subcc]`, or from the file of it tests/make-streams.sh wrote.
inline std::multiset<std::string> extractedCaptions(const JSON* probe)
{
    std::multiset<std::string> out;
    const JSON* packets = probe ? probe->get("packets") : nullptr;
    for (size_t i = 0; packets && i < packets->size(); ++i) {
        // "\n00000000: fcc1 61f8 8080 fd80 80    ..a......\n": the hex between ':' and the text.
        const std::string dump = text(packets->at(i)->get("data"));
        std::string bytes;
        const size_t colon = dump.find(':');
        const size_t end = dump.find("  ", colon + 2);
        for (size_t k = colon + 1; k < end && k < dump.size(); ++k)
            if (std::isxdigit(static_cast<unsigned char>(dump[k])))
                bytes += dump[k];
        std::string valid;
        for (size_t t = 0; t + 6 <= bytes.size(); t += 6)
            if (std::stoi(bytes.substr(t, 2), nullptr, 16) & 0x04)
                valid += bytes.substr(t, 6);
        if (!valid.empty())
            out.insert(valid);
    }
    return out;
}

inline std::multiset<std::string> extractedCaptions(const std::string& name)
{
    JSON::Ptr probe = readJson(name);
    return extractedCaptions(probe.get());
}

} // namespace ffmpegtest
