// Helpers shared by the tests of the image engine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "numerix/fmtx_numerix.h"
#include "numerix/tests/numerix_test_util.h"

namespace nxtest {

constexpr int64_t kSecond = 1000000;

inline ko::TFloatMatrix* makeMatrix(int32_t w, int32_t h, const std::function<float(int32_t, int32_t)>& f) {
    auto* m = new ko::TFloatMatrix(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m->set(x, y, f(x, y));
    return m;
}

inline ko::TFloatMatrix constant(int32_t w, int32_t h, float v) {
    ko::TFloatMatrix m(w, h);
    m.fill(v);
    return m;
}

// A frame series whose frames are made by a function of (frame index, x, y)
// on first use; it counts loads and knows how many frames are in memory.
struct FrameSource {
    int32_t width = 8, height = 6;
    std::vector<int64_t> times;
    std::function<float(int32_t, int32_t, int32_t)> pixel;
    std::vector<int32_t> sizeOverride;  // frame index whose size is width+1
    int loads = 0;

    ko::TMapVar* makeSeries() {
        auto* m = new ko::TMapVar;
        for (size_t i = 0; i < times.size(); ++i) {
            m->add(ko::TIME(times[i]), new ko::TFloatMtxVar(int32_t(i), [this](int32_t index, ko::TFloatMatrix& mx) {
                ++loads;
                int32_t w = width;
                for (int32_t o : sizeOverride)
                    if (o == index) w = width + 1;
                mx.resize(w, height);
                for (int32_t y = 0; y < height; ++y)
                    for (int32_t x = 0; x < w; ++x) mx.set(x, y, pixel(index, x, y));
            }));
        }
        return m;
    }

    static int32_t loadedCount(ko::TMapVar& m) {
        int32_t n = 0;
        for (auto& e : m.entries())
            if (static_cast<ko::TFloatMtxVar*>(e.second)->isLoaded()) ++n;
        return n;
    }
};

struct Engine : ko::TFMtxNumerix {
    // Evaluates and takes the one value left; the caller owns one reference.
    ko::TNumerixVar* take(const std::string& term) {
        evaluate(term);
        if (stack().empty()) return nullptr;
        ko::TNumerixVar* v = stack().back();
        stack().pop_back();
        return v;
    }

    // The image the term leaves (a copy).
    ko::TFloatMatrix image(const std::string& term) {
        ko::TNumerixVar* v = take(term);
        auto* mv = dynamic_cast<ko::TFloatMtxVar*>(v);
        EXPECT_NE(mv, nullptr) << term;
        ko::TFloatMatrix out;
        if (mv) out = *mv->getMatrix();
        if (v) v->release();
        return out;
    }

    double number(const std::string& term) {
        ko::TNumerixVar* v = take(term);
        auto* d = dynamic_cast<ko::TDoubleVar*>(v);
        EXPECT_NE(d, nullptr) << term;
        const double out = d ? d->value : -999999;
        if (v) v->release();
        return out;
    }

    std::string error(const std::string& term) { return evaluationError(*this, term); }

    void setImage(const std::string& name, ko::TFloatMatrix m) { setVar(name, new ko::TFloatMtxVar(new ko::TFloatMatrix(m))); }
    void setNumber(const std::string& name, double v) { setVar(name, new ko::TDoubleVar(v)); }
};

}  // namespace nxtest
