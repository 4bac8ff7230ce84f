// Process-wide objects of the player made before main: the component loggers, the owning
// globals that start-up fills, and the two patterns of the display outputs. Each owning global
// releases what it still holds at exit; start-up normally empties them first.
#pragma once

#include "device/svglib/gpu/OutputSpec.h"
#include "utils/qovlog.h"

#include <memory>
#include <regex>

class SVGPlayer;

extern const qovlog::LoggerPtr pAppLogger;      // "qov.player"
extern const qovlog::LoggerPtr gs_pStatsLogger; // "qov.stats"
extern const qovlog::LoggerPtr gs_pEventLogger; // the input logger

// An owned object with the function that deletes it, run at exit when still set.
template <class T> class OwningGlobal {
public:
    using Deleter = void (*)(T*);
    ~OwningGlobal() { reset(); }
    void reset(T* p = nullptr, Deleter d = nullptr)
    {
        T* old = m_p;
        Deleter od = m_d;
        m_p = p;
        m_d = d;
        if (old && od)
            od(old);
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
    Deleter m_d = nullptr;
};

extern std::unique_ptr<SVGPlayer> g_pPlayer;
extern OwningGlobal<void> g_pObjectManagerServer; // released with g_object_unref
extern OwningGlobal<void> g_pDBusTelvoraAPI;
extern OwningGlobal<void> g_pDBusSVGAPI;
extern OwningGlobal<void> g_pDBusSharedVarAPI;
extern OwningGlobal<void> g_pDBusWebRTCAPI;

// "^(\d+) (\d+)$"
const std::regex& canvasPattern();
// The output specification "cardN-NAME-N[:x][:y][:orientation]": the EGL device's.
using svg::outputSpecPattern;
