// svg::SharedVarTrigger: one value update of a shared variable on a document's wall-clock
// timeline, due at the update's time; its expiry hands the value to the document's variable
// object and listeners, then to the web views that watch the variable. Player thread only.
#pragma once

#include "device/sharedvar/SharedVarURI.h"
#include "device/svglib/dom/Timed.h"

#include <cstdint>
#include <string>

namespace svg {

class SharedVarTrigger : public Timed {
public:
    SharedVarTrigger(int64_t timestamp, SharedVar::URI uri, std::string value)
        : Timed(PRIORITY_SHARED_VARIABLE), m_iTimestamp(timestamp), m_oURI(std::move(uri)), m_strValue(std::move(value))
    {
    }
    int64_t expire(const ClockValue& now, Container* container, PaintCtx* ctx) override;
    // Due time and priority, then the update's time, then the variable.
    bool isBefore(const Timed& other) const override;

    int64_t timestamp() const { return m_iTimestamp; } // microseconds since the epoch
    const SharedVar::URI& uri() const { return m_oURI; }
    const std::string& value() const { return m_strValue; }

private:
    int64_t m_iTimestamp;
    SharedVar::URI m_oURI;
    std::string m_strValue;
};

} // namespace svg
