// svg::SharedPLLVariable: the shared variable that carries the timestamp loops of one live source
// between players. It owns the shared-variable client, holds the last JSON value read or written
// and decides whether this player is master (publishes its loops), slave (follows the master's)
// or standalone. No lock of its own: all feeds of one source come from one thread at a time (the
// root's network clock it reads may move on another).
#pragma once

#include "device/sharedvar/SharedVarURI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace SharedVar {
class Client;
}

namespace svg {

class SharedPLL;
class TopLevel;

class SharedPLLVariable {
public:
    enum Mode { MODE_STANDALONE = 0, MODE_MASTER = 1, MODE_SLAVE = 2 };

    // Ownership a master claims, and how long before its end it renews it.
    static constexpr int64_t kLeaseMs = 600000;
    static constexpr int64_t kRenewBeforeMs = 60000;

    // root (not owned) supplies the screen identifier, the UTC clock and the shared-variable
    // server; an empty name binds nothing and the loops run standalone.
    SharedPLLVariable(TopLevel* root, const std::string& name);
    // Releases the ownership when master; the server must still be alive.
    ~SharedPLLVariable();
    SharedPLLVariable(const SharedPLLVariable&) = delete;
    SharedPLLVariable& operator=(const SharedPLLVariable&) = delete;

    void add(SharedPLL* pll);
    void remove(SharedPLL* pll);

    // Binds the variable when it can, reads what arrived and decides the mode. True when the
    // caller runs its own loop (master or standalone), false for a slave.
    bool checkMasterSlave();
    // Publishes the ownership and the loops' state (master, or standalone with a screen id).
    void masterUpdate();
    // A slave's loop fed for the first time: takes the state the master last published for its
    // name (a value read before the loop had a timestamp to correct wraps against).
    void followMaster(SharedPLL* pll);

    Mode mode() const { return m_mode; }
    const std::string& lastValue() const { return m_strLastValue; }
    const std::string& name() const { return m_strVarName; }
    static const char* modeName(Mode mode);

private:
    int64_t nowNs() const;
    int64_t nowMs() const;
    int64_t stampUs() const;
    void readValue(const std::string& value);
    void setMode(Mode mode, const std::string& owner, double expires);

    Mode m_mode = MODE_STANDALONE;
    TopLevel* m_pTopLevel;
    std::string m_strVarName;
    SharedVar::URI m_varName;
    std::unique_ptr<SharedVar::Client> m_pClient;
    std::string m_strLastValue;
    std::set<SharedPLL*> m_plls;
    double m_dExpires = 0;      // the ownership last read for this player (ms since the epoch)
    double m_dMasterLease = 0;  // a slave: the lease of the master it follows (ms since the epoch)
    struct LoopState {
        int64_t offset;
        int32_t ppm;
        int64_t ts;
    };
    std::map<std::string, LoopState> m_masterLoops; // a slave: the master's loops by name
};

} // namespace svg
