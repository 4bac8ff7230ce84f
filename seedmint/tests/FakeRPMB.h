// FakeRPMB: an RPMBDevice whose ioctl is answered in memory as an eMMC with a programmed key would:
// every response frame carries the request's nonce and address, block data of its own, and the last
// one the MAC HMAC-SHA256(key, bytes 228 to 511 of every response frame). The FakeEmmc it is made on
// holds the settings and records each multi-command request with the effective capabilities at the
// time; it outlives the device (test helper).
#pragma once

#include "seedmint/RPMB.h"

#include <linux/mmc/ioctl.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct FakeEmmc {
    struct Call {
        std::vector<mmc_ioc_cmd> cmds;
        std::vector<RPMB::Frame> requests;             // the first command's frames
        std::vector<std::vector<RPMB::Frame>> written; // the frames of every write command
        std::string capEff;
    };
    std::string key = "test key of the fake eMMC";
    uint16_t result = 0;
    uint16_t answerType = 0; // 0: the request type << 8
    int ioctlError = 0;
    std::vector<Call> calls;
    std::vector<std::vector<RPMB::Frame>> answers; // the response frames of each call
};

class FakeRPMB : public RPMBDevice {
public:
    explicit FakeRPMB(FakeEmmc& emmc) : m_emmc(emmc) {}

    // The answer's MAC over the response frames.
    static std::vector<uint8_t> macOf(const std::string& key, const std::vector<RPMB::Frame>& frames)
    {
        std::string covered;
        for (const auto& f : frames)
            covered.append(reinterpret_cast<const char*>(f.bytes) + RPMB::DATA_OFFSET,
                           RPMB::FRAME_SIZE - RPMB::DATA_OFFSET);
        unsigned char out[32];
        unsigned len = 0;
        HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(covered.data()),
             covered.size(), out, &len);
        return std::vector<uint8_t>(out, out + len);
    }

protected:
    int submit(mmc_ioc_multi_cmd* request) override
    {
        FakeEmmc::Call call;
        call.cmds.assign(request->cmds, request->cmds + request->num_of_cmds);
        const mmc_ioc_cmd& first = call.cmds.front();
        const auto* in = reinterpret_cast<const RPMB::Frame*>(uintptr_t(first.data_ptr));
        call.requests.assign(in, in + first.blocks);
        for (const auto& cmd : call.cmds) {
            const auto* frames = reinterpret_cast<const RPMB::Frame*>(uintptr_t(cmd.data_ptr));
            if (cmd.write_flag)
                call.written.emplace_back(frames, frames + cmd.blocks);
        }
        call.capEff = capEff();
        m_emmc.calls.push_back(call);
        if (m_emmc.ioctlError) {
            errno = m_emmc.ioctlError;
            return -1;
        }
        const mmc_ioc_cmd& last = call.cmds.back();
        auto* out = reinterpret_cast<RPMB::Frame*>(uintptr_t(last.data_ptr));
        std::vector<RPMB::Frame> frames(last.blocks);
        for (size_t i = 0; i < frames.size(); ++i) {
            RPMB::Frame& f = frames[i];
            for (size_t b = 0; b < RPMB::DATA_SIZE; ++b)
                f.bytes[RPMB::DATA_OFFSET + b] = uint8_t(i * 7 + b);
            memcpy(f.bytes + RPMB::NONCE_OFFSET, in->bytes + RPMB::NONCE_OFFSET, RPMB::NONCE_SIZE);
            f.put16(RPMB::ADDRESS_OFFSET, in->get16(RPMB::ADDRESS_OFFSET));
            f.put16(RPMB::BLOCK_COUNT_OFFSET, uint16_t(frames.size()));
            f.put32(RPMB::COUNTER_OFFSET, 41);
            f.put16(RPMB::RESULT_OFFSET, m_emmc.result);
            f.put16(RPMB::TYPE_OFFSET, m_emmc.answerType ? m_emmc.answerType : uint16_t(in->type() << 8));
        }
        const auto mac = macOf(m_emmc.key, frames);
        memcpy(frames.back().bytes + RPMB::MAC_OFFSET, mac.data(), mac.size());
        memcpy(static_cast<void*>(out), frames.data(), frames.size() * sizeof(RPMB::Frame));
        m_emmc.answers.push_back(frames);
        return 0;
    }

private:
    FakeEmmc& m_emmc;

    static std::string capEff()
    {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("CapEff:", 0) == 0)
                return line.substr(8);
        return "";
    }
};
