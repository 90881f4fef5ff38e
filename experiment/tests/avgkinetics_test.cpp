// The averaged kinetics: equal to the mean of the pixels' own kinetics,
// one value per frame entry, progress frame by frame, stored vectors read
// back without recomputing, and any stored vector that cannot serve
// computed anew; thermal vectors named after their areas.
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "analysis_util.h"
#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "experiment/frame_chain.h"

using namespace verdilux;

namespace {

class AvgKineticsTest : public vxtest::ExperimentTest {
protected:
    void SetUp() override {
        ExperimentTest::SetUp();
        doc.addCallback(&work);
    }
    void TearDown() override {
        doc.removeCallback(&work);
        ExperimentTest::TearDown();
    }
    // The mean of the pixels' kinetics, summed as the pixels' runs go.
    std::vector<float> byPixels(int32_t area) {
        const ko::TArea& a = *doc.Areas.getArea(area);
        std::vector<float> v(size_t(doc.Kinetics.count()), 0.0f);
        ko::TFloatVector k;
        a.forEachLine([&](int32_t row, int32_t first, int32_t last) {
            for (int32_t x = first; x <= last; ++x) {
                doc.Kinetics.getKinetic(x, row, k);
                for (size_t i = 0; i < v.size(); ++i) v[i] += k[int32_t(i)];
            }
        });
        for (float& x : v) x = a.pixelCount() ? x / float(a.pixelCount()) : 0.0f;
        return v;
    }
    bool computedAgain() const {
        for (const std::string& l : work.lines)
            if (l == "start 4 Create Avg Kinetics") return true;
        return false;
    }
    void storeKinetics(const std::vector<std::pair<std::string, std::string>>& members) {
        ko::TXmlNode* analyse = (*fsdataNode(&doc.tree()))["ANALYSE"];
        // KINETICS first: its place among ANALYSE's children does not matter
        auto* kinetics = new ko::TXmlNode("KINETICS");
        analyse->add(kinetics);
        ko::TTarStorage tar;
        tar.openWrite(path);
        for (const auto& m : members) {
            auto* k = new ko::TXmlNode("KINETIC");
            k->attributes().add(new ko::TXmlAttr("file", m.first));
            kinetics->add(k);
            if (!m.second.empty()) writeMember(&tar, m.first, m.second);
        }
        tar.close();
    }
    void loadStored() {
        work.lines.clear();
        ko::TTarStorage tar;
        tar.openRead(path);
        doc.AvgKinetics.loadFrom(&tar, &doc.tree());
        tar.close();
    }

    TExpData doc;
    vxtest::WorkLog work;
    vxtest::TempDir dir;
    std::string path = dir / "k.tar";
};

std::string stored(const ko::TStorable& o) {
    ko::TMStream s;
    ko::TStream::saveObject(s, o);
    return s.toBytes();
}

ko::TFloatVector vectorOf(std::vector<float> v) {
    ko::TFloatVector k;
    k.items() = std::move(v);
    return k;
}

// Every frames section made while it lives uses a chain of type C (made
// from the raw frames; `made` is the last one), the plain chain again after.
template <class C>
struct ChainInUse {
    ChainInUse() {
        setFrameChainMaker([this](TFrameChain::TRawFrame raw, TFrameChain::TEventValue) -> std::unique_ptr<TFrameChain> {
            auto c = std::make_unique<C>(std::move(raw));
            made = c.get();
            return c;
        });
    }
    ~ChainInUse() { setFrameChainMaker(nullptr); }
    ChainInUse(const ChainInUse&) = delete;
    ChainInUse& operator=(const ChainInUse&) = delete;
    C* made = nullptr;
};

// The mean of area j's corrected pixels in every frame, each pixel read
// through the chain (a pixel past the frames reads their edge pixel) and
// summed in the order of the area's runs.
std::vector<float> correctedMeans(TExpData& d, int32_t j) {
    const ko::TArea& a = *d.Areas.getArea(j);
    const int32_t n = d.Frames.count(), w = d.Frames.width, h = d.Frames.height;
    std::vector<float> v(size_t(n), 0.0f);
    a.forEachLine([&](int32_t row, int32_t first, int32_t last) {
        for (int32_t x = first; x <= last; ++x)
            for (int32_t i = 0; i < n; ++i)
                v[size_t(i)] += d.Frames.getCorrectedPixel(i, std::clamp(x, 0, w - 1), std::clamp(row, 0, h - 1));
    });
    for (float& x : v) x /= float(a.pixelCount());
    return v;
}

TEST_F(AvgKineticsTest, AreaMeansEqualTheMeanOfThePixelKineticsPerFrameEntry) {
    vxtest::addFrames(doc, 10, 24, 12, [](int32_t i, int32_t x, int32_t y) { return uint16_t(7 * i + 3 * x + 11 * y + (x * y) % 5); });
    doc.Areas.add(vxtest::rectArea(2, 1, 9, 6, "A"));
    doc.Areas.add(vxtest::rectArea(-3, 8, 30, 14, "edge"));  // runs past the frame read its edge pixels
    doc.Areas.add(vxtest::rectArea(5, 3, 12, 4, "overlap"));
    doc.Areas.add(new ko::TArea);                           // no pixels
    doc.Areas.compute();
    doc.setModified(false);
    doc.AvgKinetics.compute();
    EXPECT_TRUE(doc.isModified());
    ASSERT_EQ(doc.AvgKinetics.count(), 4);
    EXPECT_EQ(doc.AvgKinetics.getName(1), "edge");
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(doc.AvgKinetics.getKinetic(j)->items(), byPixels(j)) << j;
    EXPECT_EQ(doc.AvgKinetics.getKinetic(3)->items(), std::vector<float>(10, 0.0f));
    EXPECT_EQ(doc.AvgKinetics.getTimes().count(), 10);
    EXPECT_EQ(doc.AvgKinetics.firstThermal(), 4);
}

// A frame that cannot be read fails the computation, and its progress still
// ends.
TEST_F(AvgKineticsTest, AFrameThatCannotBeReadStillEndsTheProgress) {
    struct FailingChain : TFrameChain {
        void frame(int32_t, ko::TFloatMatrix&) override { throw Exception("frame gone"); }
        float pixel(int32_t, int32_t, int32_t) override { throw Exception("frame gone"); }
    };
    setFrameChainMaker([](TFrameChain::TRawFrame, TFrameChain::TEventValue) -> std::unique_ptr<TFrameChain> {
        return std::make_unique<FailingChain>();
    });
    struct PlainChain {
        ~PlainChain() { setFrameChainMaker(nullptr); }
    } plain;
    TExpData failing;
    vxtest::WorkLog log;
    failing.addCallback(&log);
    vxtest::addFrames(failing, 3, 4, 4, [](int32_t, int32_t, int32_t) { return uint16_t(1); });
    failing.Areas.add(vxtest::rectArea(0, 0, 1, 1, "A"));
    EXPECT_EQ(vxtest::errorOf([&] { failing.AvgKinetics.compute(); }), "frame gone");
    failing.removeCallback(&log);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"start 4 Create Avg Kinetics", "end 4 0"}));
}

// Frames are summed on several threads: the means are those of the pixels'
// kinetics all the same, to the bit (the corrected values are fractions, so
// a sum in another order would show), and the progress follows the frames
// in order. A frame that fails ends the computation with the progress of
// the frames before it.
TEST_F(AvgKineticsTest, ManyFramesOnSeveralThreadsSumAsOneAfterTheOther) {
    // corrected value: the raw one scaled by a factor per column
    struct ScaledChain : TFrameChain {
        explicit ScaledChain(TRawFrame raw) : raw(std::move(raw)) {}
        float at(const ko::TFrameData& f, int32_t x, int32_t y) const {
            const uint8_t* p = f.getRow(y) + 2 * x;
            return float(p[0] | p[1] << 8) * (0.37f + 0.013f * float(x));
        }
        void frame(int32_t i, ko::TFloatMatrix& out) override {
            if (i == failAt) throw Exception("frame gone");
            const ko::TFrameData& f = *raw(i);
            out.resize(f.width(), f.height());
            for (int32_t y = 0; y < f.height(); ++y)
                for (int32_t x = 0; x < f.width(); ++x) *out.at(x, y) = at(f, x, y);
        }
        float pixel(int32_t i, int32_t x, int32_t y) override { return at(*raw(i), x, y); }
        TRawFrame raw;
        int32_t failAt = -1;
    };
    ChainInUse<ScaledChain> inUse;
    TExpData scaled;
    ASSERT_NE(inUse.made, nullptr);
    vxtest::WorkLog log;
    scaled.addCallback(&log);
    constexpr int32_t n = 240;
    vxtest::addFrames(scaled, n, 24, 12, [](int32_t i, int32_t x, int32_t y) {
        return uint16_t((97 * i + 31 * x + 17 * y + (x * y * i) % 13) % 4096);
    });
    scaled.Areas.add(vxtest::rectArea(2, 1, 9, 6, "A"));
    scaled.Areas.add(vxtest::rectArea(-3, 8, 30, 14, "edge"));
    scaled.Areas.add(vxtest::rectArea(0, 0, 23, 11, "all"));
    scaled.Areas.compute();
    scaled.AvgKinetics.compute();
    ASSERT_EQ(scaled.AvgKinetics.count(), 3);
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(scaled.AvgKinetics.getKinetic(j)->items(), correctedMeans(scaled, j)) << j;
    // every percent from 0 to 100 once, rising
    std::vector<int32_t> all;
    for (int32_t p = 0; p <= 100; ++p) all.push_back(p);
    EXPECT_EQ(log.steps, all);

    inUse.made->failAt = 150;
    log.lines.clear();
    log.steps.clear();
    EXPECT_EQ(vxtest::errorOf([&] { scaled.AvgKinetics.compute(); }), "frame gone");
    std::vector<int32_t> before = {0};
    for (int32_t done = 1; done <= 150; ++done)
        if (done * 100 / n != before.back()) before.push_back(done * 100 / n);
    EXPECT_EQ(log.steps, before);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"start 4 Create Avg Kinetics", "end 4 0"}));
    scaled.removeCallback(&log);
}

// The threads that sum take their buffers (a corrected frame and a group
// of eight stored frames each, beyond the first) from what the frame
// budget leaves beside the frames it holds: with the budget full of frames
// one thread sums them all, with room for two more at most three do; the
// sums are the same.
TEST_F(AvgKineticsTest, TheSummingThreadsBuffersFitWhatTheFrameBudgetLeaves) {
    struct ThreadsChain : TFrameChain {
        explicit ThreadsChain(TRawFrame raw) : raw(std::move(raw)) {}
        void frame(int32_t i, ko::TFloatMatrix& out) override {
            {
                std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
            }
            out.createFrom(*raw(i));
        }
        float pixel(int32_t i, int32_t x, int32_t y) override { return raw(i)->pixelValue(x, y); }
        TRawFrame raw;
        std::mutex lock;
        std::set<std::thread::id> threads;
    };
    ChainInUse<ThreadsChain> inUse;
    constexpr int32_t n = 400, w = 24, h = 12;
    constexpr int64_t frameBytes = int64_t(w) * h * 2, laneBytes = int64_t(w) * h * (4 + 8 * 2);
    std::vector<float> first;
    for (const int64_t room : {int64_t(0), 2 * laneBytes + laneBytes / 2}) {
        SCOPED_TRACE(room);
        TExpData d;
        ASSERT_NE(inUse.made, nullptr);
        // every frame kept in memory, and the cache's eighth of the budget
        // beside the room
        const int64_t kept = n * frameBytes;
        d.Frames.store().setBudget(kept + room + (kept + room) / 7 + 8);
        d.Frames.store().setScratchFolder(dir.path());
        vxtest::addFrames(d, n, w, h, [](int32_t i, int32_t x, int32_t y) { return uint16_t((i * 7 + x * 3 + y) % 4096); });
        ASSERT_EQ(d.Frames.store().stats().spilledFrames, 0);
        ASSERT_LT(d.Frames.store().spare(), room + laneBytes);
        ASSERT_GE(d.Frames.store().spare(), room);
        d.Areas.add(vxtest::rectArea(2, 1, 9, 6, "A"));
        d.Areas.compute();
        d.AvgKinetics.compute();
        ASSERT_EQ(d.AvgKinetics.count(), 1);
        if (first.empty()) first = d.AvgKinetics.getKinetic(0)->items();
        EXPECT_EQ(d.AvgKinetics.getKinetic(0)->items(), first);
        EXPECT_LE(inUse.made->threads.size(), size_t(room == 0 ? 1 : 3));
    }
}

// Frames no correction changes are summed from their stored pixels, several
// side by side; frames the chain corrects, a frame of another size among
// them and pixels of 3 bytes (which only the chain reads) go through the
// chain. Either way the sums are those of the corrected pixels, to the bit
// (values of 4 bytes round as floats).
TEST_F(AvgKineticsTest, StoredAndCorrectedFramesSumAlike) {
    // frames 3 and 20 are corrected: scaled by a factor per column
    struct MixedChain : TFrameChain {
        explicit MixedChain(TRawFrame raw) : raw(std::move(raw)) {}
        static bool corrects(int32_t i) { return i == 3 || i == 20; }
        static float at(int32_t i, const ko::TFrameData& f, int32_t x, int32_t y) {
            const float v = f.pixelValue(x, y);
            return corrects(i) ? v * (0.37f + 0.013f * float(x)) : v;
        }
        void frame(int32_t i, ko::TFloatMatrix& out) override {
            const std::shared_ptr<const ko::TFrameData> f = raw(i);
            out.resize(f->width(), f->height());
            for (int32_t y = 0; y < f->height(); ++y)
                for (int32_t x = 0; x < f->width(); ++x) *out.at(x, y) = at(i, *f, x, y);
            std::lock_guard<std::mutex> hold(lock);
            asked.insert(i);
        }
        float pixel(int32_t i, int32_t x, int32_t y) override { return at(i, *raw(i), x, y); }
        bool passesRaw(int32_t i) override { return !corrects(i); }
        TRawFrame raw;
        std::mutex lock;
        std::set<int32_t> asked;
    };
    ChainInUse<MixedChain> inUse;
    // frame 11 is narrower and lower than the others
    constexpr int32_t n = 37, w = 40, h = 12;
    for (const int32_t bytes : {1, 2, 3, 4}) {
        SCOPED_TRACE(bytes);
        TExpData d;
        ASSERT_NE(inUse.made, nullptr);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t fw = i == 11 ? 30 : w, fh = i == 11 ? 9 : h;
            auto* f = new ko::TFrameData(fw, fh, 8 * bytes, bytes);
            for (int32_t y = 0; y < fh; ++y)
                for (int32_t x = 0; x < fw; ++x) {
                    const uint32_t v = uint32_t(i + 1) * 2654435761u ^ uint32_t(x * 40503 + y * 9973);
                    for (int32_t b = 0; b < bytes; ++b) f->getRow(y)[bytes * x + b] = uint8_t(v >> (8 * b));
                }
            vxtest::appendFrame(d, f, i, i * 20);
        }
        d.Frames.loadFrom(nullptr, &d.tree());
        ASSERT_EQ(d.Frames.width, w);
        d.Areas.add(vxtest::rectArea(2, 1, 9, 6, "A"));
        d.Areas.add(vxtest::rectArea(-3, 8, 45, 14, "edge"));  // past the frames: their edge pixels
        d.Areas.add(vxtest::rectArea(0, 0, w - 1, h - 1, "all"));
        d.Areas.compute();
        inUse.made->asked.clear();
        d.AvgKinetics.compute();
        ASSERT_EQ(d.AvgKinetics.count(), 3);
        ASSERT_EQ(d.Frames.height, h);
        for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(d.AvgKinetics.getKinetic(j)->items(), correctedMeans(d, j)) << j;
        std::set<int32_t> all;
        for (int32_t i = 0; i < n; ++i) all.insert(i);
        EXPECT_EQ(inUse.made->asked, bytes == 3 ? all : (std::set<int32_t>{3, 20}));
    }
}

TEST_F(AvgKineticsTest, ProgressGoesFrameByFrameAndStartAndEndAreAlwaysReported) {
    doc.AvgKinetics.compute();  // no areas, no frames
    EXPECT_EQ(work.lines, (std::vector<std::string>{"start 4 Create Avg Kinetics", "end 4 0"}));
    EXPECT_EQ(work.steps, (std::vector<int32_t>{0}));
    EXPECT_EQ(doc.AvgKinetics.count(), 0);
    vxtest::addFrames(doc, 4, 4, 4, [](int32_t i, int32_t, int32_t) { return uint16_t(i); });
    doc.Areas.add(vxtest::rectArea(0, 0, 3, 2, "a"));
    doc.Areas.add(vxtest::rectArea(0, 3, 0, 3, "b"));
    work.steps.clear();
    doc.AvgKinetics.compute();
    EXPECT_EQ(work.steps, (std::vector<int32_t>{0, 25, 50, 75, 100}));
}

TEST_F(AvgKineticsTest, SavedVectorsLoadWithoutRecomputing) {
    vxtest::addFrames(doc, 3, 4, 4, [](int32_t i, int32_t x, int32_t) { return uint16_t(i + x); });
    for (const char* n : {"a", "b", "c"}) doc.Areas.add(vxtest::rectArea(0, 0, 1, 1, n));
    storeKinetics({{"/elsewhere/1", stored(vectorOf({1, 2, 3}))},
                   {"/elsewhere/2", stored(vectorOf({4, 5, 6}))},
                   {"/elsewhere/3", stored(vectorOf({7, 8, 9}))}});
    doc.setModified(false);
    loadStored();
    EXPECT_FALSE(computedAgain());
    EXPECT_FALSE(doc.isModified());
    ASSERT_EQ(doc.AvgKinetics.count(), 3);
    EXPECT_EQ(doc.AvgKinetics.getKinetic(2)->items(), (std::vector<float>{7, 8, 9}));

    // saved under their numbers, one KINETIC each; GNU tar lists them
    {
        ko::TTarStorage tar;
        tar.openWrite(dir / "out.tar");
        doc.AvgKinetics.saveTo(&tar, &doc.tree());
        tar.close();
    }
    EXPECT_EQ(vxtest::shellRun("tar -tf '" + dir / "out.tar" + "' | sort"),
              "./result/avgkin0.vct\n./result/avgkin1.vct\n./result/avgkin2.vct\n");
    ko::TXmlNode* kinetics = (*(*fsdataNode(&doc.tree()))["ANALYSE"])["KINETICS"];
    ASSERT_EQ(kinetics->count(), 3);
    EXPECT_EQ(vxtest::attrOf(kinetics, 2, "file"), "/result/avgkin2.vct");
}

// Stored vectors that cannot serve are computed anew: too few, a missing
// member, another class, a vector that does not fit the frames, no
// KINETICS at all.
TEST_F(AvgKineticsTest, VectorsThatCannotServeAreComputedAnew) {
    vxtest::addFrames(doc, 3, 4, 4, [](int32_t i, int32_t, int32_t) { return uint16_t(10 * i); });
    doc.Areas.add(vxtest::rectArea(0, 0, 1, 1, "a"));
    doc.Areas.add(vxtest::rectArea(2, 2, 3, 3, "b"));
    const std::string good = stored(vectorOf({1, 2, 3}));
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
    } cases[] = {
        {"fewer than the areas", {{"/result/avgkin0.vct", good}}},
        {"a missing member", {{"/result/avgkin0.vct", good}, {"/result/avgkin1.vct", ""}}},
        {"another class", {{"/result/avgkin0.vct", good}, {"/result/avgkin1.vct", stored(ko::TDoubleVector())}}},
        {"another length", {{"/result/avgkin0.vct", good}, {"/result/avgkin1.vct", stored(vectorOf({1, 2}))}}},
        {"bytes that are no object", {{"/result/avgkin0.vct", good}, {"/result/avgkin1.vct", "TFloatVector"}}},
    };
    for (const auto& c : cases) {
        (*fsdataNode(&doc.tree()))["ANALYSE"]->clear();
        storeKinetics(c.members);
        doc.setModified(false);
        loadStored();
        EXPECT_TRUE(computedAgain()) << c.what;
        EXPECT_TRUE(doc.isModified()) << c.what;
        ASSERT_EQ(doc.AvgKinetics.count(), 2) << c.what;
        EXPECT_EQ(doc.AvgKinetics.getKinetic(1)->items(), (std::vector<float>{0, 10, 20})) << c.what;
    }
    (*fsdataNode(&doc.tree()))["ANALYSE"]->clear();
    work.lines.clear();
    doc.AvgKinetics.loadFrom(nullptr, &doc.tree());
    EXPECT_TRUE(computedAgain());
}

TEST_F(AvgKineticsTest, ThermalVectorsFollowTheAreasWithTheirNamesAndTimes) {
    vxtest::addFrames(doc, 2, 4, 4, [](int32_t, int32_t, int32_t) { return uint16_t(100); });
    doc.IrFrames.setCoefficients(0.5, -1.0, 0.0);
    for (int i = 0; i < 3; ++i) doc.IrFrames.addFrame(ko::TIME(i * 500000), vxtest::flatFrame(4, 4, uint16_t(10 * (i + 1))), 0);
    doc.Areas.add(vxtest::rectArea(0, 0, 1, 1, "left"));
    doc.Areas.add(vxtest::rectArea(2, 0, 3, 1, "right"));
    doc.AvgKinetics.compute();
    ASSERT_EQ(doc.AvgKinetics.count(), 4);
    EXPECT_EQ(doc.AvgKinetics.firstThermal(), 2);
    EXPECT_EQ(doc.AvgKinetics.getName(2), "left");
    EXPECT_EQ(doc.AvgKinetics.getName(3), "right");
    EXPECT_EQ(doc.AvgKinetics.getName(4), "");
    EXPECT_EQ(doc.AvgKinetics.getKinetic(3)->items(), (std::vector<float>{4, 9, 14}));
    EXPECT_EQ(doc.AvgKinetics.getTimes(3).count(), 3);
    EXPECT_EQ(doc.AvgKinetics.getTimes(1).count(), 2);
    EXPECT_EQ(doc.AvgKinetics.getTimes().count(), 2);
}

}  // namespace
