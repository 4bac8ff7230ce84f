// CardFixture: a scratch folder with a stand-in card file, a recording logger and helpers to build
// cards and to read the recorded commits (test helper).
#pragma once

#include "modeset/DrmDevice.h"
#include "modeset/testing/FakeCard.h"
#include "modeset/tests/RecordingLogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

class CardFixture : public ::testing::Test {
public:
    static std::vector<uint8_t> edid(const std::string& name)
    {
        std::ifstream in(std::string(QOV_TEST_DATA) + "/edid/" + name + ".edid", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/qov-drm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        modeset::DrmDevice::setCardDirectory(dir);
    }
    void TearDown() override
    {
        device.reset();
        card.reset();
        modeset::DrmDevice::setCardDirectory("/dev/dri");
        std::filesystem::remove_all(dir);
    }

    modeset::testing::FakeCard& makeCard(int number = 0, bool createFile = true)
    {
        card = std::make_unique<modeset::testing::FakeCard>(dir, number, createFile);
        return *card;
    }
    // Opens card 0 (or the given one) as the device under test.
    modeset::DrmDevice& openDevice(int number = 0)
    {
        device = std::make_shared<modeset::DrmDevice>(number, &log);
        device->open(std::chrono::seconds(0), false);
        return *device;
    }
    bool logged(flog::LogLevel level, const std::string& text) const
    {
        for (const auto& l : log.lines) {
            if (l.first == level && l.second == text)
                return true;
        }
        return false;
    }
    bool loggedPart(const std::string& text) const
    {
        for (const auto& l : log.lines) {
            if (l.second.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string allLines() const
    {
        std::string s;
        for (const auto& l : log.lines)
            s += std::to_string(int(l.first)) + " " + l.second + "\n";
        return s;
    }

    std::string dir;
    RecordingLogger log;
    std::unique_ptr<modeset::testing::FakeCard> card;
    std::shared_ptr<modeset::DrmDevice> device;
};
