// svg::NonOverlappingSet: items with device boxes sorted into at most N clusters whose boxes never
// intersect (boxes that only touch stay apart). A new item joins the first cluster it intersects,
// else a new cluster while fewer than N exist, else the nearest one; clusters that then intersect
// are merged, keeping each cluster's items in order of addition. Folder-private; one thread.
#pragma once

#include "device/svglib/dom/Region.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace svg {

template <class T, int N> class NonOverlappingSet {
public:
    struct Cluster {
        Region bbox;
        int32_t head = -1, tail = -1;
    };
    struct Item {
        T value;
        int32_t next = -1;
    };

    void add(const Region& b, const T& value)
    {
        const int32_t index = static_cast<int32_t>(m_vItems.size());
        m_vItems.push_back(Item{value, -1});
        if (m_nCount == 0) {
            m_aClusters[0] = Cluster{b, index, index};
            m_nCount = 1;
            return;
        }
        int chosen = -1;
        int64_t best = -1;
        for (int c = 0; c < m_nCount; ++c) {
            const int64_t g = gap(b, m_aClusters[c].bbox);
            if (g == 0) {
                chosen = c;
                best = 0;
                break;
            }
            if (best < 0 || g < best) {
                best = g;
                chosen = c;
            }
        }
        if (best != 0 && m_nCount < N) {
            m_aClusters[m_nCount++] = Cluster{b, index, index};
            return;
        }
        Cluster& h = m_aClusters[chosen];
        h.bbox = unite(h.bbox, b);
        m_vItems[size_t(h.tail)].next = index;
        h.tail = index;
        coalesce(chosen);
    }

    int count() const { return m_nCount; }
    const Cluster& cluster(int c) const { return m_aClusters[c]; }
    const Item& item(int32_t i) const { return m_vItems[size_t(i)]; }
    size_t size() const { return m_vItems.size(); }

    // Gap in pixels between two boxes: 0 when they intersect, 1 when they touch.
    static int64_t gap(const Region& b, const Region& c)
    {
        int64_t dx = 0, dy = 0;
        if (b.x1 <= c.x0)
            dx = int64_t(c.x0) - b.x1 + 1;
        else if (b.x0 >= c.x1)
            dx = int64_t(b.x0) - c.x1 + 1;
        if (b.y1 <= c.y0)
            dy = int64_t(c.y0) - b.y1 + 1;
        else if (b.y0 >= c.y1)
            dy = int64_t(b.y0) - c.y1 + 1;
        return dx + dy;
    }

private:
    static Region unite(const Region& a, const Region& b)
    {
        return Region{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    }

    void coalesce(int h)
    {
        while (m_nCount > 1) {
            int j = -1;
            for (int c = 0; c < m_nCount; ++c)
                if (c != h && gap(m_aClusters[c].bbox, m_aClusters[h].bbox) == 0) {
                    j = c;
                    break;
                }
            if (j < 0)
                return;
            const int m = std::min(h, j), M = std::max(h, j);
            Cluster& a = m_aClusters[m];
            const Cluster& b = m_aClusters[M];
            a.bbox = unite(a.bbox, b.bbox);
            // Merge the two lists in ascending item order.
            int32_t p = a.head, q = b.head, head = -1, tail = -1;
            while (p >= 0 || q >= 0) {
                int32_t take;
                if (q < 0 || (p >= 0 && p < q)) {
                    take = p;
                    p = m_vItems[size_t(p)].next;
                } else {
                    take = q;
                    q = m_vItems[size_t(q)].next;
                }
                if (tail >= 0)
                    m_vItems[size_t(tail)].next = take;
                else
                    head = take;
                tail = take;
            }
            m_vItems[size_t(tail)].next = -1;
            a.head = head;
            a.tail = tail;
            for (int c = M; c + 1 < m_nCount; ++c)
                m_aClusters[c] = m_aClusters[c + 1];
            --m_nCount;
            h = m;
        }
    }

    int m_nCount = 0;
    std::vector<Item> m_vItems;
    Cluster m_aClusters[N];
};

} // namespace svg
