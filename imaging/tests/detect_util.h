// Helpers of the area detection tests: the program's start and exit order
// around each test, a detection run to its end with the finish served on
// this (the main) thread, synthetic images, an independent reference
// labelling, a shape that holds a running job at a chosen point, and a
// stand-in for the area rename dialog.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/dialog.h"
#include "base/factory.h"
#include "base/sync.h"
#include "base/thread.h"
#include "imaging/detect.h"
#include "test_util.h"

namespace vxtest {

class DetectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::TFactories::instance();
        ko::initThreads();
    }
    void TearDown() override {
        ko::shutdownFactories();
        ko::stopThreads();
        ko::freeThreads();
        ko::freeFactories();
        ko::doneSync();
    }
    template <class Pred>
    static void pumpUntil(Pred done) {
        while (!done()) ko::pumpSyncRequests(10);
    }
    // Gives a cancelled job's (skipped) finish every chance to show up.
    static void pumpAWhile() {
        for (int i = 0; i < 20; ++i) ko::pumpSyncRequests(5);
    }
    // Starts, waits and serves the finish; answers whether the finish ran.
    static bool detect(verdilux::TDetect& detector) {
        bool finished = false;
        detector.start([&](ko::TBase*) { finished = true; });
        detector.wait();
        pumpUntil([&] { return finished; });
        return finished;
    }
};

inline verdilux::TMaskResult* maskOf(verdilux::TDetect& d) {
    return ko::checkedCast<verdilux::TMaskResult>(d.getResult(0));
}
inline verdilux::TAreaDetResult* areasOf(verdilux::TDetect& d) {
    return ko::checkedCast<verdilux::TAreaDetResult>(d.getResult(1));
}

// An image of codes: min 0 and max 4095 make every whole value its own code.
struct Image {
    Image(int32_t w, int32_t h, float value = 0.0f) : width(w), height(h), values(w, h) { values.fill(value); }
    float& at(int32_t x, int32_t y) { return *values.at(x, y); }
    void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float value) {
        for (int32_t y = std::max(y0, 0); y <= std::min(y1, height - 1); ++y)
            for (int32_t x = std::max(x0, 0); x <= std::min(x1, width - 1); ++x) at(x, y) = value;
    }
    void disk(int32_t cx, int32_t cy, int32_t r, float value) {
        for (int32_t y = cy - r; y <= cy + r; ++y)
            for (int32_t x = cx - r; x <= cx + r; ++x)
                if (x >= 0 && y >= 0 && x < width && y < height && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    at(x, y) = value;
    }
    void load(verdilux::TDetectContext& d) const { d.setSource(values, 0.0f, 4095.0f); }

    int32_t width, height;
    ko::TFloatMatrix values;
};

// The intervals of the tests, as the value intervals would build them:
// 1000..1999 is interval 1, 2000..2999 interval 2, 3000..3999 interval 3
// (switched off), 4000..4095 interval 4; below 1000 nothing.
inline std::vector<uint8_t> testLookup() {
    std::vector<uint8_t> t(4096, 0);
    for (int c = 1000; c < 4096; ++c) t[size_t(c)] = c < 2000 ? 1 : c < 3000 ? 2 : c < 4000 ? 0 : 4;
    return t;
}
// A value of each class.
constexpr float kClass1 = 1500.0f, kClass2 = 2500.0f, kOff = 3500.0f, kClass4 = 4050.0f;

// A second, independent labelling: union-find over 4-neighbours, regions
// joined only where the classes are equal (with boundaries) or both
// non-zero (without); numbered by first pixel in row order; regions below
// minSize dropped and the rest renumbered in order.
struct Reference {
    std::vector<int32_t> labels;
    int32_t count = 0;
};

inline Reference referenceLabels(const std::vector<uint8_t>& classes, int32_t w, int32_t h, bool boundaries,
                                 int32_t minSize) {
    const size_t n = size_t(w) * size_t(h);
    std::vector<int32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int32_t i) {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    };
    auto key = [&](size_t i) { return boundaries ? int(classes[i]) : int(classes[i] != 0); };
    auto join = [&](int32_t a, int32_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = y * w + x;
            if (!classes[size_t(i)]) continue;
            if (x > 0 && key(size_t(i)) == key(size_t(i - 1))) join(i, i - 1);
            if (y > 0 && key(size_t(i)) == key(size_t(i - w))) join(i, i - w);
        }
    std::vector<int32_t> first(n, 0), size;
    std::vector<int32_t> raw(n, 0);
    size.push_back(0);
    for (size_t i = 0; i < n; ++i) {
        if (!classes[i]) continue;
        const int32_t root = find(int32_t(i));
        if (!first[size_t(root)]) {
            first[size_t(root)] = int32_t(size.size());
            size.push_back(0);
        }
        raw[i] = first[size_t(root)];
        ++size[size_t(raw[i])];
    }
    std::vector<int32_t> renumber(size.size(), 0);
    Reference r;
    for (size_t k = 1; k < size.size(); ++k)
        if (size[k] >= minSize) renumber[k] = ++r.count;
    r.labels.resize(n);
    for (size_t i = 0; i < n; ++i) r.labels[i] = renumber[size_t(raw[i])];
    return r;
}

// The class of every pixel of an image of codes, as the detection's inputs
// define it, written out again here.
inline std::vector<uint8_t> referenceClasses(const Image& image, const std::vector<uint8_t>& lookup, bool boundaries,
                                             const ko::TIntMatrix* areaMask = nullptr) {
    std::vector<uint8_t> c(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < c.size(); ++i) {
        const int code = int(image.values.elements()[i]);
        const uint8_t k = code < int(lookup.size()) ? lookup[size_t(code)] : 0;
        const bool take = !areaMask || areaMask->elements()[i] != 0;
        c[i] = !take ? 0 : boundaries ? k : uint8_t(k != 0);
    }
    return c;
}

inline std::vector<int32_t> cellsOf(const ko::TIntMatrix& m) {
    return std::vector<int32_t>(m.elements(), m.elements() + m.count());
}

// Lets a job through the shape's toMask calls until the one numbered
// `holdAt` (1-based, over all copies of the shape), which waits there until
// the test releases it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
    int holdAt = -1;
    bool held = false;
    bool open = false;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        if (++calls != holdAt) return;
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void waitHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

class TGateShape : public verdilux::TRectangleShape {
public:
    TGateShape(std::shared_ptr<Gate> g, TRect r) : gate(std::move(g)) { rect = r; }
    TGateShape(const TGateShape& other) : ko::TBase(), verdilux::TRectangleShape(other), gate(other.gate) {}
    void toMask(ko::TByteMatrix& mask, uint8_t value) override {
        gate->pass();
        verdilux::TRectangleShape::toMask(mask, value);
    }
    ko::TBase* clone() const override { return new TGateShape(*this); }

    std::shared_ptr<Gate> gate;
};

// A gate that holds the job at its call numbered `call`.
inline std::shared_ptr<Gate> gateHoldingAt(int call) {
    auto gate = std::make_shared<Gate>();
    gate->holdAt = call;
    return gate;
}

// Loads the image, the test intervals and, as the only shape, a gate shape
// over `rect`.
inline void loadGated(verdilux::TDetectContext& d, const Image& image, const std::shared_ptr<Gate>& gate, TRect rect) {
    image.load(d);
    d.setIntervals(testLookup());
    verdilux::TShapeList shapes;
    shapes.append(new TGateShape(gate, rect));
    d.setShapes(shapes);
}

// Starts the detection and returns once its job waits at the gate; a
// finish, should one run, counts in `finished`.
inline void startHeld(verdilux::TDetect& d, Gate& gate, int& finished) {
    d.start([&finished](ko::TBase*) { ++finished; });
    gate.waitHeld();
}

inline verdilux::TBaseShape* rectangle(int32_t l, int32_t t, int32_t r, int32_t b, const std::string& name = "") {
    auto* s = new verdilux::TRectangleShape;
    s->rect = Rect(l, t, r, b);
    s->name = name;
    return s;
}

// The area rename dialog without a GUI: "typing" the next name of the
// script and OK, or Cancel when the script's entry is empty.
class TAreaRenameDlg : public ko::TDialog {
public:
    static std::vector<std::string>& script() {
        static std::vector<std::string> names;
        return names;
    }
    static int& shown() {
        static int n = 0;
        return n;
    }
    void setObject(ko::TBase* object) override { m_area = ko::checkedCast<ko::TArea>(object); }
    ko::TBase* getObject() override { return m_area; }
    bool execute() override {
        ++shown();
        if (script().empty()) return false;
        const std::string name = script().front();
        script().erase(script().begin());
        if (name.empty()) return false;
        m_area->setName(name);
        return true;
    }
    ko::TFormHandle getForm() override { return nullptr; }

private:
    ko::TArea* m_area = nullptr;
};

inline void registerRenameStandIn() {
    TAreaRenameDlg::script().clear();
    TAreaRenameDlg::shown() = 0;
    ko::registerClass<TAreaRenameDlg>("TAreaRenameDlg");
}

}  // namespace vxtest
