#include "device/svglib/bitstream/H264ReorderDPB.h"

#include "device/svglib/media/Frame.h"

#include <algorithm>
#include <limits>

namespace svg {

namespace {

constexpr int32_t kRestart = std::numeric_limits<int32_t>::min();
constexpr int32_t kSkip = std::numeric_limits<int32_t>::min() + 1;

} // namespace

H264ReorderDPB::H264ReorderDPB(unsigned depth, unsigned rateNum, unsigned rateDen)
    : m_depth(std::min(depth, kMaxDepth)), m_rateNum(rateNum), m_rateDen(rateDen)
{
}

H264ReorderDPB::~H264ReorderDPB()
{
    releaseAll();
}

void H264ReorderDPB::releaseAll()
{
    for (unsigned i = 0; i < m_count; ++i)
        if (m_entries[i].frame)
            m_entries[i].frame->release();
    for (Entry& e : m_entries)
        e = Entry();
    m_count = 0;
}

void H264ReorderDPB::reset(unsigned depth)
{
    releaseAll();
    m_bIdle = true;
    m_depth = std::min(depth, kMaxDepth);
}

unsigned H264ReorderDPB::getMinPocIdxInGOP(bool& restartSeen) const
{
    restartSeen = false;
    if (m_count == 0)
        return 0;
    if (m_entries[0].restart) {
        restartSeen = true;
        return 0;
    }
    unsigned best = 0;
    for (unsigned i = 1; i < m_count; ++i) {
        if (m_entries[i].restart) {
            restartSeen = true;
            break;
        }
        if (m_entries[i].poc < m_entries[best].poc)
            best = i;
    }
    return best;
}

Frame* H264ReorderDPB::take(unsigned index)
{
    Frame* f = m_entries[index].frame;
    for (unsigned i = index + 1; i < m_count; ++i)
        m_entries[i - 1] = m_entries[i];
    m_entries[--m_count] = Entry();
    return f;
}

bool H264ReorderDPB::push(int32_t poc, bool clear, Frame* frame, Frame*& out)
{
    m_bIdle = false;
    if (clear)
        releaseAll();
    out = nullptr;
    if (m_depth == 0) {
        out = frame ? frame->ref() : nullptr;
        return true;
    }
    if (poc == kSkip)
        return true;
    if (poc == kRestart) {
        if (m_count >= m_depth) {
            bool restartSeen;
            out = take(getMinPocIdxInGOP(restartSeen));
        }
        Entry& e = m_entries[m_count++];
        e.frame = frame ? frame->ref() : nullptr;
        e.restart = true;
        e.poc = 0;
        return true;
    }
    if (m_count >= m_depth) {
        bool restartSeen;
        unsigned i = getMinPocIdxInGOP(restartSeen);
        if (!restartSeen && m_entries[i].poc > poc) {
            out = frame ? frame->ref() : nullptr;
            return true;
        }
        out = take(i);
    }
    // A negative count belongs to the group before the last restart; it sorts after that
    // group's non-negative counts.
    int last = -1;
    if (poc < 0 && m_count > 0)
        for (unsigned i = 0; i < m_count; ++i)
            if (m_entries[i].restart)
                last = static_cast<int>(i);
    Entry e;
    e.frame = frame ? frame->ref() : nullptr;
    if (last >= 0) {
        for (unsigned i = m_count; i > static_cast<unsigned>(last); --i)
            m_entries[i] = m_entries[i - 1];
        e.poc = static_cast<int32_t>(static_cast<uint32_t>(poc) + 0x80000000u);
        m_entries[last] = e;
    } else {
        e.poc = poc;
        m_entries[m_count] = e;
    }
    ++m_count;
    return true;
}

bool H264ReorderDPB::flush(Frame*& out)
{
    out = nullptr;
    if (m_bIdle)
        return false;
    if (m_count == 0) {
        m_bIdle = true;
        return true;
    }
    bool restartSeen;
    out = take(getMinPocIdxInGOP(restartSeen));
    return true;
}

} // namespace svg
