// svg::StorageTrigger: a storage change waiting on a container's timeline; when due it dispatches
// a "storage" event. Items due at once run after input and shared-variable items, and storage
// items in the order their changes were made. Player thread only.
#pragma once

#include "device/svglib/dom/StorageTriggerInfo.h"
#include "device/svglib/dom/Timed.h"

#include <memory>

namespace svg {

class StorageTrigger : public Timed {
public:
    explicit StorageTrigger(std::shared_ptr<StorageTriggerInfo> info)
        : Timed(PRIORITY_STORAGE), m_pInfo(std::move(info))
    {
    }
    int64_t expire(const ClockValue& time, Container* container, PaintCtx* ctx) override;
    bool isBefore(const Timed& other) const override;
    const std::shared_ptr<StorageTriggerInfo>& info() const { return m_pInfo; }

private:
    std::shared_ptr<StorageTriggerInfo> m_pInfo;
};

} // namespace svg
