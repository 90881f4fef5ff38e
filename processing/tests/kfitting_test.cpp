/*
 * Tests the fit of A (1 - exp(-x / t)) + off to every labelled pixel and to the area averages of a
 * frame stack. synthetic() fills a FitEnv with labels, kinetics, times and check points computed
 * from known parameters, and bind() connects it to a TkFitting, whose compute() then asks the
 * environment for its input. Because the input is asked for anew in each compute(), tests change
 * the environment after binding. The results are held against the known parameters and against
 * scipy, and a saved fit is read back both by Python and by a second object.
 */
#include "processing/kfitting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/factory.h"
#include "base/storage/tar_storage.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"
#include "fit_env.h"

using verdilux::TkFitting;

namespace {

// Both ends of the range belong to the fit: frames 4 to 39 give 36 points, and 39 is the last
// frame of the stack.
constexpr int32_t kW = 32, kH = 32, kFrames = 40, kStart = 4, kEnd = 39;
// The measurement runs past 35.8 minutes (2^31 microseconds) before the fit
// starts: the check points' times need all 64 bits.
constexpr int64_t kTimeBase = int64_t(40) * 60 * 1000000;
// In microseconds, and equal to the 2 seconds between the entries of env.times. The two have to
// change together, as do kTimeBase and the 2400 seconds there.
constexpr int64_t kInterval = 2000000;

// The parameters of one curve, in the order in which the fit numbers them.
struct Truth {
    double a, t, off;
};

// Near the fit's start values 5, 20, 4: the method is plain Gauss-Newton
// with little damping, and kinetics far from them (A 50, off 100) run off.
Truth pixelTruth(int32_t x, int32_t y) { return {4.0 + 0.15 * x, 12.0 + 0.5 * y, 2.0 + 0.5 * ((x + y) % 7)}; }
Truth areaTruth(int32_t a) { return {6.0 + a, 15.0 + 2.0 * a, 3.0 + 0.5 * a}; }
// Every fifth diagonal is background with label 0, the rest is numbered 1 to 4 by quadrant. Point
// (17, 1) has the sum 18, so it is no background, and gets 1 + 1 + 0 = 2.
int32_t label(int32_t x, int32_t y) { return (x + y) % 5 == 0 ? 0 : 1 + x / 16 + 2 * (y / 16); }

// Small deterministic noise, at most +-0.02.
float noise(uint32_t& seed) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform. The
    // caller's seed moves on, which gives each kinetic its own noise.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits give a value from 0 to just below 1; shifted by 0.5 and scaled by 0.04 it
    // runs from -0.02 to just below 0.02.
    return float(double(seed >> 8) / double(1u << 24) - 0.5) * 0.04f;
}

std::vector<float> kinetic(const Truth& truth, const std::vector<float>& times, uint32_t& seed) {
    std::vector<float> k(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        // frames before the start are off the curve: only the range counts
        const double x = double(times[i]) - double(times[kStart]);
        // The curve begins at the start frame, where x is 0 and the value is the offset. Earlier
        // frames lie 1 below the offset, so a fit that took them in would miss the expected
        // parameters.
        k[i] = int32_t(i) < kStart ? float(truth.off - 1.0) : float(vxtest::rise(truth.a, truth.t, truth.off, x)) + noise(seed);
    }
    return k;
}

// Replaces all input of the environment. Pixels are stored row by row, so the kinetic of (x, y) is
// at y * kW + x, which the comparison with scipy relies on.
void synthetic(vxtest::FitEnv& env) {
    env.labels.resize(kW, kH);
    env.times.clear();
    for (int32_t i = 0; i < kFrames; ++i) env.times.push_back(2400.0f + 2.0f * float(i));  // seconds
    uint32_t seed = 99;
    env.pixels.clear();
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            env.labels.set(x, y, label(x, y));
            env.pixels.push_back(kinetic(pixelTruth(x, y), env.times, seed));
        }
    env.areas.clear();
    for (int32_t a = 0; a < 4; ++a) env.areas.push_back(kinetic(areaTruth(a), env.times, seed));
    env.timeBase = kTimeBase;
    env.frameInterval = kInterval;
    // The start lies 300 microseconds after frame 4 and still has to select that frame. Its value
    // is 2408000300, above the 2147483647 that a signed 32-bit time can hold.
    env.checks = {{"startFit", ko::TIME(kTimeBase + kStart * kInterval + 300)},
                  {"endFit", ko::TIME(kTimeBase + kEnd * kInterval)}};
}

// scipy's fits of the same points from the same start values, one line of
// y values per kinetic.
std::vector<std::vector<double>> scipyFits(const std::vector<float>& times, const std::vector<std::vector<float>>& kinetics) {
    vxtest::TempDir dir;
    {
        // The inner block closes the stream, so the file is complete on disk before Python opens
        // it.
        std::ofstream out(dir / "fits.txt");
        char buf[64];
        for (int32_t i = kStart; i <= kEnd; ++i) {
            // The first line holds x counted from the start frame, 0 to 70 seconds. 17 digits
            // bring a double back unchanged; for the float samples below 9 are enough.
            std::snprintf(buf, sizeof buf, "%.17g ", double(times[size_t(i)]) - double(times[kStart]));
            out << buf;
        }
        out << "\n";
        for (const auto& k : kinetics) {
            for (int32_t i = kStart; i <= kEnd; ++i) {
                std::snprintf(buf, sizeof buf, "%.9g ", double(k[size_t(i)]));
                out << buf;
            }
            out << "\n";
        }
    }
    // One Python run fits all kinetics. repr prints enough digits to get the same double back.
    const std::string text = vxtest::runPython(
        "import sys, numpy as np\n"
        "from scipy.optimize import curve_fit\n"
        "rows = np.loadtxt(sys.argv[1])\n"
        "x = rows[0]\n"
        "f = lambda x, a, t, off: a * (1 - np.exp(-x / t)) + off\n"
        "for y in rows[1:]:\n"
        "    p, _ = curve_fit(f, x, y, p0=[5.0, 20.0, 4.0], maxfev=10000)\n"
        "    print(' '.join(repr(float(v)) for v in p))\n",
        {dir / "fits.txt"});
    std::vector<std::vector<double>> fits;
    std::istringstream in(text);
    // An incomplete last triple is dropped, so the caller has to compare the number of fits before
    // pairing them by position.
    for (double a, t, off; in >> a >> t >> off;) fits.push_back({a, t, off});
    return fits;
}

class KineticFit : public ::testing::Test {
protected:
    // The fit is bound but has no parameters yet; compute() defines them once it has found its
    // input.
    void SetUp() override {
        synthetic(env);
        env.bind(fit);
    }
    // Declared before the fit and therefore destroyed after it, so the bound callbacks never
    // outlive the environment.
    vxtest::FitEnv env;
    TkFitting fit;
};

}  // namespace

TEST(KineticFitClass, DefinitionAndFactory) {
    TkFitting fit;
    EXPECT_EQ(fit.paramCount(), 0);
    fit.defineParams();
    EXPECT_EQ(fit.names(), (std::vector<std::string>{"A", "t", "off"}));
    EXPECT_EQ(fit.groups(), (std::vector<int32_t>{20, 21, 22}));
    EXPECT_EQ(fit.visible(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(fit.acc(), (std::vector<int32_t>{2, 2, 2}));
    EXPECT_EQ(fit.initialValues(), (std::vector<double>{5.0, 20.0, 4.0}));
    // Images and averages have one entry per parameter as soon as the parameters are defined,
    // before any fit has run.
    EXPECT_EQ(fit.results().size(), 3u);
    EXPECT_EQ(fit.averages().size(), 3u);

    // The registry is emptied first so that the object can only come from the registration below,
    // and emptied again at the end so that nothing is left for other tests.
    ko::freeFactories();
    TkFitting::registerFactory();
    std::unique_ptr<ko::TBase> made(ko::createObject("TkFitting"));
    auto* k = dynamic_cast<TkFitting*>(made.get());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(ko::TBase::shortClassName(k), "TkFitting");
    EXPECT_EQ(k->paramCount(), 0);
    EXPECT_EQ(k->model(), 3);  // the fitter base, unused
    ko::freeFactories();
}

TEST_F(KineticFit, SyntheticStackGivesTheTruthAndAgreesWithScipy) {
    fit.compute();
    // the whole 64-bit times of the check points reached the environment
    ASSERT_EQ(env.framesAsked.size(), 2u);
    EXPECT_EQ(env.framesAsked[0], env.checks["startFit"]);
    EXPECT_EQ(env.framesAsked[1], env.checks["endFit"]);

    ASSERT_EQ(fit.results().size(), 3u);
    std::vector<std::vector<float>> inside;
    std::vector<std::pair<int32_t, int32_t>> where;
    int32_t fitted = 0;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const float a = *fit.results()[0].at(x, y), t = *fit.results()[1].at(x, y), off = *fit.results()[2].at(x, y);
            if (label(x, y) == 0) {
                // outside every area the images hold 0
                EXPECT_EQ(a, 0.0f);
                EXPECT_EQ(t, 0.0f);
                EXPECT_EQ(off, 0.0f);
                continue;
            }
            ++fitted;
            const Truth truth = pixelTruth(x, y);
            EXPECT_NEAR(a, truth.a, 0.02 * truth.a) << x << ", " << y;
            EXPECT_NEAR(t, truth.t, 0.05 * truth.t) << x << ", " << y;
            EXPECT_NEAR(off, truth.off, 0.05) << x << ", " << y;
            // The kinetic and its position are stored in step. The four areas are appended to the
            // kinetics only, so an index at or past where.size() means an area.
            inside.push_back(env.pixels[size_t(y * kW + x)]);
            where.emplace_back(x, y);
        }
    // Of the 1024 pixels 205 are background, which leaves 819. The bound guards against a loop
    // that skipped nearly everything and so checked nothing.
    EXPECT_GT(fitted, 700);
    EXPECT_EQ(env.timesAsked, fitted + 4);  // the times are asked for every single fit

    ASSERT_EQ(fit.averages().size(), 3u);
    for (int32_t a = 0; a < 4; ++a) {
        const Truth truth = areaTruth(a);
        float v[3];
        // Has to be an ASSERT: v is not initialised and is compared right after.
        for (int32_t p = 0; p < 3; ++p) ASSERT_TRUE(fit.getAverage(p, a, v[p]));
        EXPECT_NEAR(v[0], truth.a, 0.02 * truth.a) << a;
        EXPECT_NEAR(v[1], truth.t, 0.05 * truth.t) << a;
        EXPECT_NEAR(v[2], truth.off, 0.05) << a;
        inside.push_back(env.areas[size_t(a)]);
    }

    const std::vector<std::vector<double>> oracle = scipyFits(env.times, inside);
    // The loop pairs both lists by index, so a lost or extra line from Python has to end the test
    // here.
    ASSERT_EQ(oracle.size(), inside.size());
    for (size_t i = 0; i < oracle.size(); ++i) {
        float got[3];
        if (i < where.size()) {
            for (int32_t p = 0; p < 3; ++p) got[p] = *fit.results()[size_t(p)].at(where[i].first, where[i].second);
        } else {
            for (int32_t p = 0; p < 3; ++p) fit.getAverage(p, int32_t(i - where.size()), got[p]);
        }
        // Tighter than the tolerances against the truth: the noise moves the minimum away from the
        // true parameters, but both fits see the same noise and have to find the same minimum.
        for (int32_t p = 0; p < 3; ++p)
            EXPECT_NEAR(got[p], oracle[i][size_t(p)], 1e-3 * std::fabs(oracle[i][size_t(p)])) << "fit " << i << " parameter " << p;
    }
}

TEST_F(KineticFit, ProgressOncePerRow) {
    for (int32_t h : {200, 1, 3}) {
        env.labels.resize(1, h);
        // With label 0 everywhere no pixel is fitted, so the height can go past the 32 rows for
        // which there are kinetics.
        env.labels.fill(0);
        env.progress.clear();
        fit.compute();
        std::vector<int32_t> expected;
        // The percentage is cut, not rounded, and reported before repeats are filtered: of 200
        // rows, row 3 gives 1.5 and so 1, the last gives 99. Three rows give 0, 33, 66; 100 is
        // never reported.
        for (int32_t y = 0; y < h; ++y) expected.push_back(int32_t(double(y) * 100.0 / double(h)));
        EXPECT_EQ(env.progress, expected) << h;
        if (h == 200) {
            EXPECT_EQ(std::vector<int32_t>(env.progress.begin(), env.progress.begin() + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
            EXPECT_EQ(env.progress.back(), 99);
            // no pixel fitted, the images sized and 0, the areas fitted
            EXPECT_EQ(fit.results()[0].width(), 1);
            EXPECT_EQ(fit.results()[0].height(), 200);
            EXPECT_EQ(*fit.results()[1].at(0, 150), 0.0f);
            float a = 0;
            // The areas are fitted from their own kinetics, so they get values although the label
            // map is empty.
            EXPECT_TRUE(fit.getAverage(0, 3, a));
            EXPECT_NEAR(a, areaTruth(3).a, 0.02 * areaTruth(3).a);
        }
    }
}

TEST_F(KineticFit, NothingChangesWithoutLabelsOrCheckPoints) {
    // This also creates the cell in a fit that has no parameters yet, so averages() holds one row
    // with one value.
    fit.setAverage(0, 0, 9.0f);  // state the compute must leave alone
    env.hasLabels = false;
    fit.compute();
    env.hasLabels = true;
    // The end is missing first, then the start: either one alone has to stop the compute before it
    // defines parameters or reports progress.
    env.checks.erase("endFit");
    fit.compute();
    env.checks = {{"endFit", ko::TIME(0)}};
    fit.compute();
    EXPECT_EQ(fit.paramCount(), 0);
    EXPECT_EQ(fit.averages(), (std::vector<std::vector<float>>{{9.0f}}));
    EXPECT_TRUE(env.progress.empty());
}

// Each compute() has to replace the parameter definitions. If it appended them, the second run
// would end with six parameters and six images.
TEST_F(KineticFit, ComputeTwiceKeepsThreeParameters) {
    env.labels.resize(4, 4);
    fit.compute();
    fit.compute();
    EXPECT_EQ(fit.paramCount(), 3);
    EXPECT_EQ(fit.initialValues().size(), 3u);
    EXPECT_EQ(fit.results().size(), 3u);
    EXPECT_EQ(fit.averages().size(), 3u);
    // One cell per area: the number comes from the four area kinetics, not from the smaller label
    // map.
    EXPECT_EQ(fit.averages()[0].size(), 4u);
}

// One frame (start = end) or a reversed range is too little to fit three
// parameters: nothing is stored, the images and cells keep 0.
TEST_F(KineticFit, TooFewFramesStoreNothing) {
    // The same fit object is used for both ranges, so the images and cells also have to be 0 after
    // a repeated compute.
    for (auto [s, e] : {std::pair{10, 10}, std::pair{12, 11}}) {
        env.checks = {{"startFit", ko::TIME(kTimeBase + s * kInterval)}, {"endFit", ko::TIME(kTimeBase + e * kInterval)}};
        fit.compute();
        for (int32_t p = 0; p < 3; ++p) {
            const ko::TFloatMatrix& m = fit.results()[size_t(p)];
            for (int64_t i = 0; i < m.count(); ++i) ASSERT_EQ(m.elements()[i], 0.0f);
            EXPECT_EQ(fit.averages()[size_t(p)], std::vector<float>(4, 0.0f));
        }
    }
}

TEST_F(KineticFit, AFrameOutsideTheKineticStopsTheFit) {
    // This is frame 43, while the last index of a kinetic is 39.
    env.checks["endFit"] = ko::TIME(kTimeBase + (kFrames + 3) * kInterval);
    EXPECT_EQ(vxtest::errorOf([&] { fit.compute(); }), "stop");
    // The parameters were defined before the error came up, unlike in the early exits above, which
    // leave the count at 0.
    EXPECT_EQ(fit.paramCount(), 3);
    // an unbound callback is named
    TkFitting bare;
    EXPECT_EQ(vxtest::errorOf([&] { bare.compute(); }), "TFitting -> OnGetLabelMap is not bound");
}

TEST_F(KineticFit, SavedFitIsReadByPythonAndLoadsBack) {
    env.labels.resize(12, 10);  // the top-left corner of the stack
    fit.compute();
    vxtest::TempDir dir;
    // Saving goes two ways: the XML takes the parameter definitions, the tar takes the numbers.
    // The fit gets the tar through its environment, so env.storage has to be set before saveTo.
    ko::TTarStorage tar;
    tar.openWrite(dir / "fit.tar");
    env.storage = &tar;
    ko::TMStream xml;
    ko::TXmlDoc::saveTo(fit, xml);
    // Closed before anything reads it, since both Python and the second storage open the file by
    // its path.
    tar.close();

    // the element
    ko::TXmlTree tree;
    tree.loadFromString(xml.toBytes());
    ASSERT_EQ(tree.indexOf("TkFitting") >= 0, true) << xml.toBytes();
    ko::TXmlNode* root = tree["TkFitting"];
    ASSERT_EQ(root->count(), 1);
    ko::TXmlNode* data = (*root)[0];
    EXPECT_EQ(data->getName(), "DATA");
    ASSERT_EQ(data->count(), 3);
    // Names and order of the attributes are both checked, as part of the saved form.
    const char* expected[3][4] = {{"A", "20", "true", "2"}, {"t", "21", "true", "2"}, {"off", "22", "false", "2"}};
    for (int i = 0; i < 3; ++i) {
        const ko::TXmlNode* p = (*data)[i];
        EXPECT_EQ(p->getName(), "PARAM");
        ASSERT_EQ(p->attributes().count(), 4);
        const char* names[4] = {"name", "group", "visible", "acc"};
        for (int a = 0; a < 4; ++a) {
            EXPECT_EQ(p->attributes()[a]->getName(), names[a]);
            EXPECT_EQ(p->attributes()[a]->asString(), expected[i][a]);
        }
    }

    // the members, as Python's tarfile and struct read them
    const std::string members = vxtest::runPython(
        "import sys, tarfile, struct\n"
        "with tarfile.open(sys.argv[1]) as t:\n"
        "    for m in sorted(t.getmembers(), key=lambda m: m.name):\n"
        "        b = t.extractfile(m).read()\n"
        "        r, c = struct.unpack_from('<ii', b)\n"
        "        v = struct.unpack_from('<%df' % (r * c), b, 8)\n"
        "        assert len(b) == 8 + 4 * r * c\n"
        "        print(m.name, r, c, ' '.join(repr(x) for x in v))\n",
        {dir / "fit.tar"});
    std::istringstream in(members);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string name;
        int32_t r = 0, c = 0;
        l >> name >> r >> c;
        names.push_back(name);
        std::vector<float> v;
        // Python prints the float widened to double, so narrowing it again gives the very same
        // float and the comparisons below can be exact.
        for (double d; l >> d;) v.push_back(float(d));
        if (name == "./result/param.avg") {
            EXPECT_EQ(r, 3);
            EXPECT_EQ(c, 4);
            // A row of the table is a parameter, a column an area: parameter 2 of area 1 is at 2 *
            // 4 + 1 = 9.
            for (int32_t p = 0; p < 3; ++p)
                for (int32_t a = 0; a < 4; ++a) EXPECT_EQ(v[size_t(p * 4 + a)], fit.averages()[size_t(p)][size_t(a)]);
        } else {
            const int32_t n = name[14] - '0';  // "./result/param<n>.mtx"
            const ko::TFloatMatrix& m = fit.results()[size_t(n)];
            // An image stores its width first, then its height. The stack was cut to 12 x 10 so
            // that swapped sizes would show.
            EXPECT_EQ(r, m.width());
            EXPECT_EQ(c, m.height());
            EXPECT_EQ(v, std::vector<float>(m.elements(), m.elements() + m.count())) << name;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"./result/param.avg", "./result/param0.mtx", "./result/param1.mtx",
                                               "./result/param2.mtx"}));

    // loaded twice into a fresh object: the same state
    ko::TTarStorage back;
    back.openRead(dir / "fit.tar");
    env.storage = &back;
    TkFitting loaded;
    // The numbers come from the storage of the environment, so the second object has to be bound
    // before it loads.
    env.bind(loaded);
    for (int round = 0; round < 2; ++round) {
        // A new stream over the same bytes for each round, starting at position 0. The second
        // round shows that loading replaces the state and does not add to it.
        ko::TMStream again(xml.buffer(), xml.size(), 0);
        ko::TXmlDoc::loadFrom(loaded, again);
        EXPECT_EQ(loaded.names(), fit.names());
        EXPECT_EQ(loaded.groups(), fit.groups());
        EXPECT_EQ(loaded.visible(), fit.visible());
        EXPECT_EQ(loaded.acc(), fit.acc());
        EXPECT_EQ(loaded.averages(), fit.averages());
        ASSERT_EQ(loaded.results().size(), 3u);
        for (size_t p = 0; p < 3; ++p) {
            ASSERT_TRUE(loaded.results()[p].sameSize(fit.results()[p]));
            // Compares the bytes, 4 per float. The size check before it has to be an ASSERT, or
            // unequal images would be read past their end.
            EXPECT_EQ(0, std::memcmp(loaded.results()[p].elements(), fit.results()[p].elements(),
                                     size_t(fit.results()[p].count()) * 4));
        }
    }
    // elements that are not a kinetic fit, or lack "DATA", change nothing
    ko::TXmlNode other("TFitting", "");
    // The first element has the required child under the wrong name, the second the right name
    // without that child, so each condition is tested alone.
    other.add(new ko::TXmlNode("DATA", ""));
    loaded.load(other);
    ko::TXmlNode empty("TkFitting", "");
    empty.add(new ko::TXmlNode("PARAMS", ""));
    loaded.load(empty);
    EXPECT_EQ(loaded.paramCount(), 3);
}
