// Test support for the protocol machine: the vocabulary set up once, a parse helper and a
// namespace wrapper for protocol texts.
#pragma once

#include "device/comportfsm/FSM.h"
#include "utils/XMLReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace comport::test {

inline const char* const kNS = "http://www.morvanel.com/ns/qov";

// Registered by every test file that includes this header; init is counted, so repeats are fine.
class FSMEnvironment : public ::testing::Environment {
public:
    void SetUp() override { FSM::init(); }
    void TearDown() override { FSM::fini(); }
};
inline ::testing::Environment* const g_fsmEnvironment = ::testing::AddGlobalTestEnvironment(new FSMEnvironment);

// The text of a file of tests/data (empty when it cannot be read).
inline std::string fixture(const char* name)
{
    std::ifstream in(std::string(QOV_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// <protocol xmlns=...> around the body, with the given protocol attributes.
inline std::string protocol(const std::string& body, const std::string& attributes = "")
{
    return std::string("<protocol xmlns=\"") + kNS + "\"" + (attributes.empty() ? "" : " " + attributes) + ">" +
           body + "</protocol>";
}

// Parses the text into a new machine; false with the error text on failure.
inline bool parse(FSM& fsm, const std::string& text, std::string& error)
{
    XMLReader reader(0, nullptr);
    if (!reader.initForString(text)) {
        error = "reader";
        return false;
    }
    return fsm.parseFromXML(reader, error);
}

inline std::unique_ptr<FSM> parsed(const std::string& text)
{
    auto fsm = std::make_unique<FSM>();
    std::string error;
    EXPECT_TRUE(parse(*fsm, text, error)) << error;
    return fsm;
}

inline std::string bytesText(const ByteString& b)
{
    return std::string(b.begin(), b.end());
}

} // namespace comport::test
