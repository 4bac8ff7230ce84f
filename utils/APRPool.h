// APRPool: owner of one named APR memory pool, or a non-owning alias of another's pool.
// Copies never copy memory: they alias or make a child. One thread uses an object at a time.
#pragma once

#include "utils/APRInitializer.h"

#include <atomic>
#include <string>

struct apr_pool_t;

class APRPool : private APRInitializer {
public:
    // A new top-level pool, owned.
    explicit APRPool(const char* name = nullptr);
    // With a name, or without a parent: a new pool under parent (top-level when null), owned.
    // With a parent and no name: an alias of parent.
    APRPool(apr_pool_t* parent, const char* name);
    // With a parent and a name: a child of its pool, owned; with a parent and no name: an alias;
    // without a parent: a new top-level pool, owned.
    APRPool(APRPool* parent, const char* name);
    // With a name: a child of other's pool, owned; without: an alias of other's pool.
    APRPool(const APRPool& other, const char* name = nullptr);
    // Makes this object an alias of other's pool (the name stays); a pool this object owned is
    // destroyed first unless other's pool lives inside it.
    APRPool& operator=(const APRPool& other);
    // Destroys the pool (and its child pools) when owned.
    ~APRPool() override;

    apr_pool_t* pool() const { return m_pPool; }
    operator apr_pool_t*() const { return m_pPool; }
    bool isOwned() const { return m_bOwned; }
    const std::string& name() const { return m_strName; }  // the pool's tag; empty for aliases

    static std::atomic<unsigned> ms_uPoolIdx;  // numbers every new named pool

protected:
    apr_pool_t* m_pPool = nullptr;
    bool m_bOwned = false;
    std::string m_strName;

private:
    void create(apr_pool_t* parent, const char* name);
};
