/*
 * Checks that frames exported as PNG and JPEG come out the same whatever the number of encoding
 * threads. Seeded random frames reach the exports through callbacks, the exports write into a
 * directory storage in a temporary folder, and the digests of the files found there are compared
 * with a stored list. A second test lets one frame fail and compares the progress calls and the
 * names of the written files. The last one runs a single encoder over frames of changing shape and
 * compares it with the one-shot functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "base/exception.h"
#include "base/storage/storage.h"
#include "base/tests/python_util.h"
#include "base/tests/test_paths.h"
#include "base/tests/test_util.h"
#include "processing/archive_export.h"

using namespace verdilux;

namespace {

// Frames of several sizes and pixel widths: the fourth has 3 bytes per
// pixel and is skipped, the last one's JPEG outgrows the encoder's first
// buffer.
constexpr int32_t kFixtureFrames = 6;

ko::TFrameData exportFixtureFrame(int32_t i) {
    static const int32_t shape[][3] = {{37, 23, 2}, {37, 23, 1}, {37, 23, 4}, {37, 23, 3}, {64, 48, 2}, {400, 300, 2}};
    const int32_t w = shape[i][0], h = shape[i][1], bytes = shape[i][2];
    ko::TFrameData f(w, h, 12, bytes);
    // The generator is local and seeded from the frame number, so a frame has the same pixels on
    // every call and on any thread. The sequence of mt19937 is fixed by the C++ standard, which
    // lets the stored digests hold across libraries.
    std::mt19937 rng(uint32_t(7 + i));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The limits pass the palette's 4096 entries: two-byte pixels reach 4999 and four-byte
            // pixels 69999, more than 16 bits can hold.
            const uint32_t v = bytes == 4 ? rng() % 70000 : bytes == 1 ? rng() % 256 : rng() % 5000;
            // Copies the low bytes of v, which relies on a machine that stores them first.
            std::memcpy(f.getRow(y) + size_t(x) * size_t(bytes), &v, size_t(bytes));
        }
    return f;
}

// `concurrent`: read on the encoding threads too.
TExportFrames fixtureFrames(bool concurrent = false) {
    TExportFrames frames;
    frames.count = [] { return kFixtureFrames; };
    frames.getFrame = [](int32_t i, ko::TFrameData& f) { f.assign(exportFixtureFrame(i)); };
    frames.concurrent = concurrent;
    return frames;
}

ko::TPalette& scatteredPalette() {
    static ko::TPalette p;
    p.setCount(4096);
    // Neighbouring levels differ by 977, so a pixel that is off by one level gets a clearly
    // different colour. The largest value, 4095 * 977 = 4000815, is below the mask, so no two
    // entries coincide.
    for (int32_t k = 0; k < 4096; ++k) p.setColor(k, uint32_t(k * 977) & 0xFFFFFF);
    return p;
}

// "sha256  name" of every file of the folder, by name.
std::map<std::string, std::string> digestsOf(const std::string& folder) {
    // The digests are computed by Python's hashlib, apart from the code under test. The lines are
    // split at white space afterwards, so the file names must contain none.
    const std::string lines = vxtest::runPython(
        "import hashlib, os, sys\n"
        "for n in sorted(os.listdir(sys.argv[1])):\n"
        "    print(hashlib.sha256(open(os.path.join(sys.argv[1], n), 'rb').read()).hexdigest(), n)\n",
        {folder});
    std::map<std::string, std::string> out;
    std::istringstream in(lines);
    std::string digest, name;
    while (in >> digest >> name) out[name] = digest;
    return out;
}

std::map<std::string, std::string> expectedDigests() {
    std::istringstream in(vxtest::readFile(std::string(VX_TEST_DATA) + "/exports/frames.sha256"));
    std::map<std::string, std::string> out;
    std::string digest, name;
    while (in >> digest >> name) out[name] = digest;
    return out;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Logs the callbacks as text in the order they arrive. The closures point to the recorder, so it
// must outlive the export, and the list has no lock, so the calls must not overlap.
struct TStepRecorder {
    std::vector<std::string> calls;
    TExportProgress progress() {
        TExportProgress p;
        p.begin = [this](int32_t, const std::string& text) { calls.push_back("begin " + text); };
        p.step = [this](int32_t percent) { calls.push_back(std::to_string(percent)); };
        p.end = [this](int32_t, int32_t) { calls.push_back("end"); };
        return p;
    }
};

}  // namespace

// The bytes of every image are fixed (the digests were taken from the
// encoders as they first were), whatever number of threads encodes them,
// and whether the frames are read on those threads too.
TEST(FrameExport, SameBytesOnAnyNumberOfLanes) {
    const std::map<std::string, std::string> expected = expectedDigests();
    // Five PNG and five JPEG files, as one of the six frames is skipped, and one JPEG of the
    // analysed picture.
    ASSERT_EQ(expected.size(), 11u);
    // Only the first pair spells out its type; the others are converted to it.
    for (const auto& [lanes, concurrent] : {std::pair{1, false}, {2, false}, {5, false}, {0, false}, {1, true},
                                           {2, true}, {5, true}, {0, true}}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes" + (concurrent ? ", frames read on them" : ""));
        // A new folder for each round, so a file left by an earlier one cannot stand in for one
        // that was not written.
        vxtest::TempDir dir;
        ko::TDirStorage store;
        store.openWrite(dir / "exp");
        // The progress is left empty, so the exports must also run with no callbacks bound.
        exportFramesPng(store, fixtureFrames(concurrent), {}, lanes);
        exportFramesJpg(store, fixtureFrames(concurrent), {}, scatteredPalette(), lanes);

        TExportPictures pictures;
        pictures.count = [] { return 1; };
        pictures.getName = [](int32_t) { return std::string("Fv/Fm"); };
        pictures.getMatrix = [](int32_t, ko::TFloatMatrix& m) {
            m.resize(50, 40);
            // Every seventh cell is NaN, and the others run from 0 to 49 / 40 = 1.225. That passes
            // both ends of the range 0.1 to 1 set below.
            for (int32_t k = 0; k < 50 * 40; ++k) m.elements()[k] = k % 7 == 3 ? NAN : float(k % 50) / 40.0f;
            return true;
        };
        pictures.copyLabelMap = [](ko::TIntMatrix& labels) {
            labels.resize(50, 40);
            // Rows 0, 5, 10 and so on get label 0, the rest label 1.
            for (int32_t k = 0; k < 50 * 40; ++k) labels.elements()[k] = (k / 50) % 5 == 0 ? 0 : 1;
        };
        TAnalyseExport ranges;
        // The range is stored under the picture's name, so this must be the same text that getName
        // returns.
        ranges.setRange("Fv/Fm", 0.1f, 1.0f);
        exportAnalysedJpg(ranges, store, pictures, {}, scatteredPalette());

        EXPECT_EQ(digestsOf(dir / "exp/export"), expected);
    }
}

TEST(FrameExport, ProgressInFrameOrderAndAFailingFrameEndsTheExport) {
    // 40 frames; frame 23 cannot be read, or (JPEG only) is too wide for the
    // encoder. The frames before it are written, none after it, and the
    // steps are those of the frames before it, in order.
    std::vector<std::string> firstSteps;
    // Integer percentages: 0, 2, 5, 7 and so on up to 22 * 100 / 40 = 55.
    for (int32_t k = 0; k < 23; ++k) firstSteps.push_back(std::to_string(k * 100 / 40));
    auto framesFailingAt23 = [](bool unreadable, bool concurrent) {
        TExportFrames f;
        f.concurrent = concurrent;
        f.count = [] { return 40; };
        f.getFrame = [unreadable](int32_t i, ko::TFrameData& frame) {
            if (i == 23 && unreadable) throw Exception("frame 23 is gone");
            // JPEG keeps the width in 16 bits, so 70000 cannot be encoded. PNG has room for it,
            // which is why the cases below have no PNG that is too wide.
            frame.setSize(i == 23 ? 70000 : 16, 8, 12, 2);
            // One call fills the whole frame from row 0, which needs the rows to lie one after
            // another in memory.
            std::memset(frame.getRow(0), i, size_t(frame.byteCount()));
        };
        return f;
    };
    std::vector<std::string> written23;
    for (int32_t k = 0; k < 23; ++k) written23.push_back(frameFileName(k));
    for (const auto& [lanes, concurrent] : {std::pair{1, false}, {4, false}, {4, true}}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes" + (concurrent ? ", frames read on them" : ""));
        struct Case {
            const char* ext;
            bool unreadable;
        } cases[] = {{".png", true}, {".jpg", true}, {".jpg", false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ext) + (c.unreadable ? " unreadable" : " too wide"));
            vxtest::TempDir dir;
            ko::TDirStorage store;
            store.openWrite(dir / "exp");
            TStepRecorder rec;
            const TExportFrames frames = framesFailingAt23(c.unreadable, concurrent);
            if (std::string(c.ext) == ".png") {
                // The two formats fail differently: the PNG export returns normally here, while
                // the JPEG export below passes the exception on to its caller.
                exportFramesPng(store, frames, rec.progress(), lanes);  // logged
            } else {
                EXPECT_THROW(exportFramesJpg(store, frames, rec.progress(), scatteredPalette(), lanes), Exception);
            }
            std::vector<std::string> expectedCalls = {std::string("begin Export Frames ") +
                                                      (std::string(c.ext) == ".png" ? "16 bit bmp" : "jpg")};
            expectedCalls.insert(expectedCalls.end(), firstSteps.begin(), firstSteps.end());
            // "end" must arrive even when the export throws, otherwise a progress display would
            // stay open.
            expectedCalls.push_back("end");
            EXPECT_EQ(rec.calls, expectedCalls);
            std::vector<std::string> expectedNames;
            for (const std::string& n : written23) expectedNames.push_back(n + c.ext);
            // With four lanes, frames after 23 may already be in work when it fails; none of them
            // may reach the folder.
            EXPECT_EQ(namesIn(dir / "exp/export"), expectedNames);
        }
    }
}

TEST(FrameExport, EncoderKeepsItsBytesFromFrameToFrame) {
    // One encoder through frames of changing size and pixel width gives
    // the bytes of the one-frame encoders each time.
    TFrameEncoder encoder;
    const std::vector<ko::RGB_PIXEL> table = colorTable(scatteredPalette());
    std::string png, jpg;
    // The largest frame comes first and last, so the buffers are used for smaller frames and then
    // for a large one again. Stale bytes from an earlier frame would show as a difference. Frame 3
    // is left out because both encoders refuse it, as checked below.
    for (const int32_t i : {5, 0, 1, 2, 4, 5}) {
        const ko::TFrameData frame = exportFixtureFrame(i);
        // The output string is reused as well, so the encoder has to replace its content and not
        // append to it.
        encoder.png(frame, png);
        EXPECT_EQ(png, encodeFramePng(frame)) << i;
        encoder.jpeg(frame, table, jpg);
        TBitmap24 bitmap;
        renderFrame(frame, table, bitmap);
        EXPECT_EQ(jpg, encodeJpeg(bitmap)) << i;
    }
    // Refusals must not depend on the path taken: the reused encoder reports the frame under the
    // name of the one-shot function.
    EXPECT_EQ(vxtest::errorOf([&] { encoder.png(exportFixtureFrame(3), png); }),
              "encodeFramePng -> a frame of 37x23 with 3 bytes per pixel");
    EXPECT_EQ(vxtest::errorOf([&] { encoder.jpeg(exportFixtureFrame(3), table, jpg); }),
              "renderFrame -> a frame of 37x23 with 3 bytes per pixel");
    ko::TFrameData tooWide(70000, 1, 12, 2);
    tooWide.clear();
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(vxtest::errorOf([&] { encoder.jpeg(tooWide, table, jpg); }).rfind("encodeJpeg -> ", 0), 0u);
}
