// The plain labelling the detection benchmarks compare with: the textbook
// two-pass 4-connected labelling of a byte mask (pieces of equal non-zero
// values), hand-written so the same compiler builds both sides.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/matrix.h"

namespace vxbench {

// The textbook two-pass labelling: provisional labels with an equivalence
// table (union-find) on the first pass, resolved labels on the second.
inline int32_t twoPass(const ko::TByteMatrix& mask, std::vector<int32_t>& labels, std::vector<int32_t>& parent) {
    const int32_t w = mask.width(), h = mask.height();
    labels.assign(size_t(w) * size_t(h), 0);
    parent.assign(1, 0);
    auto find = [&](int32_t i) {
        while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = mask.getRow(y);
        const uint8_t* up = y > 0 ? mask.getRow(y - 1) : nullptr;
        int32_t* l = labels.data() + size_t(y) * size_t(w);
        int32_t* lu = y > 0 ? l - w : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = m[x];
            if (!v) continue;
            const int32_t a = x > 0 && m[x - 1] == v ? l[x - 1] : 0;
            const int32_t b = up && up[x] == v ? lu[x] : 0;
            if (!a && !b) {
                l[x] = int32_t(parent.size());
                parent.push_back(l[x]);
            } else if (a && b && a != b) {
                const int32_t ra = find(a), rb = find(b);
                l[x] = std::min(ra, rb);
                parent[size_t(std::max(ra, rb))] = std::min(ra, rb);
            } else {
                l[x] = a ? a : b;
            }
        }
    }
    std::vector<int32_t> final(parent.size(), 0);
    int32_t n = 0;
    for (size_t i = 1; i < parent.size(); ++i) {
        const int32_t r = find(int32_t(i));
        final[i] = size_t(r) == i ? ++n : final[size_t(r)];
    }
    for (int32_t& v : labels) v = final[size_t(v)];
    return n;
}

}  // namespace vxbench
