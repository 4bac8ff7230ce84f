#include "utils/APRPool.h"

#include "utils/StringUtils.h"

#include <apr_pools.h>

std::atomic<unsigned> APRPool::ms_uPoolIdx{0};

void APRPool::create(apr_pool_t* parent, const char* name)
{
    apr_pool_create(&m_pPool, parent);
    m_bOwned = true;
    m_strName = strfmt("%u-%s", ms_uPoolIdx.fetch_add(1), name ? name : "<no name>");
    // The tag points into m_strName, which lives as long as the pool.
    if (m_pPool)
        apr_pool_tag(m_pPool, m_strName.c_str());
}

APRPool::APRPool(const char* name)
{
    create(nullptr, name);
}

APRPool::APRPool(apr_pool_t* parent, const char* name)
{
    if (name || !parent)
        create(parent, name);
    else
        m_pPool = parent;
}

APRPool::APRPool(APRPool* parent, const char* name)
{
    if (!parent)
        create(nullptr, name);
    else if (name)
        create(parent->m_pPool, name);
    else
        m_pPool = parent->m_pPool;
}

APRPool::APRPool(const APRPool& other, const char* name) : APRInitializer()
{
    if (name)
        create(other.m_pPool, name);
    else
        m_pPool = other.m_pPool;
}

APRPool& APRPool::operator=(const APRPool& other)
{
    if (this == &other)
        return *this;
    // Keep an owned pool that other's pool lives in, rather than pull it from under other.
    if (m_bOwned && m_pPool && !(other.m_pPool && apr_pool_is_ancestor(m_pPool, other.m_pPool)))
        apr_pool_destroy(m_pPool);
    m_pPool = other.m_pPool;
    m_bOwned = false;
    return *this;
}

APRPool::~APRPool()
{
    if (m_bOwned && m_pPool)
        apr_pool_destroy(m_pPool);
}
