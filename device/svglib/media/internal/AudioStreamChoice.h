// svg::AudioStreamChoice: the `qov:audio` choice among a file's audio streams, shared by the audio
// and the video media. "#N" names the Nth audio stream (from 1), any other text a language; without
// a match the first audio stream wins.
#pragma once

#include "device/svglib/media/AudioStreamInfo.h"

#include <cstdint>
#include <string>

namespace svg {

class AudioStreamChoice {
public:
    explicit AudioStreamChoice(const std::string& selector) : m_strSelector(selector)
    {
        if (selector.empty() || selector[0] != '#')
            return;
        const std::string rest = selector.substr(1);
        bool ok = !rest.empty() && rest.size() <= 10;
        uint64_t n = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            n = n * 10 + uint64_t(c - '0');
        }
        m_nWanted = ok && n <= 4294967295u ? n : 0;
    }

    // The next audio stream of the file, in order: true when it is the best so far.
    bool offer(const AudioStreamInfo& a)
    {
        ++m_nSeen;
        int score = 1;
        if (!m_strSelector.empty() && ((m_nWanted != 0 && m_nSeen == m_nWanted) || a.languageMatches(m_strSelector)))
            score = 5;
        if (score <= m_iBestScore)
            return false;
        m_iBestScore = score;
        return true;
    }

private:
    const std::string& m_strSelector;
    uint64_t m_nWanted = 0;
    uint64_t m_nSeen = 0;
    int m_iBestScore = 0;
};

} // namespace svg
