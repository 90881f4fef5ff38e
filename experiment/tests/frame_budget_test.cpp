// The frame budget: the frame store holds at most the budget's bytes of
// frames in memory (measured frames beyond it wait in an unnamed scratch
// file, an archive's frames are read when asked for and cached within it),
// readers on several threads get their frames, and what is saved is the
// same archive whatever the budget.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/typed_vars.h"
#include "devices/tests/device_env.h"
#include "exp_test_util.h"
#include "experiment/experiment.h"
#include "experiment/frame_store.h"
#include "imaging/area.h"

using namespace verdilux;
namespace fs = std::filesystem;

namespace {

// Pixel k of the 2-byte frame set to seed + k (mod 65536).
void fillSeeded(ko::TFrameData& f, int32_t seed) {
    for (int64_t k = 0; k < f.pixelCount(); ++k) {
        const uint16_t v = uint16_t(seed + k);
        f.pixels()[2 * k] = uint8_t(v & 0xff);
        f.pixels()[2 * k + 1] = uint8_t(v >> 8);
    }
}

// A 2-byte frame whose pixel k holds seed + k (mod 65536).
ko::TFrameData* seededFrame(int32_t w, int32_t h, int32_t seed) {
    auto* f = new ko::TFrameData(w, h, 12, 2);
    fillSeeded(*f, seed);
    return f;
}

// The seed a frame of seededFrame was made with (-1: not such a frame).
int32_t seedOf(const ko::TFrameData& f) {
    const int32_t seed = vxtest::pixelOf(f, 0);
    for (int64_t k = 0; k < f.pixelCount(); ++k)
        if (vxtest::pixelOf(f, k) != uint16_t(seed + k)) return -1;
    return seed;
}

// Files in the folder this process has open ("(deleted)" ones included),
// each counted once however many descriptors it has open on it.
int filesOpenIn(const std::string& folder) {
    std::set<std::pair<dev_t, ino_t>> files;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = 0;
        struct stat st;
        if (std::strncmp(target, folder.c_str(), folder.size()) == 0 && target[folder.size()] == '/' &&
            ::stat(link.c_str(), &st) == 0)
            files.insert({st.st_dev, st.st_ino});
    }
    if (d) ::closedir(d);
    return int(files.size());
}

int entriesIn(const std::string& folder) {
    int n = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

constexpr int32_t W = 64, H = 32;
constexpr int64_t kFrameBytes = int64_t(W) * H * 2;

class FrameStoreTest : public vxtest::ExperimentTest {
protected:
    vxtest::TempDir dir;
};

TEST_F(FrameStoreTest, MeasuredFramesBeyondTheBudgetGoToAnUnnamedScratchFile) {
    const std::string scratch = dir / "scratch";
    TFrameStore store;
    store.setScratchFolder(scratch);
    store.setBudget(3 * kFrameBytes);
    for (int i = 0; i < 10; ++i) store.append(std::unique_ptr<ko::TFrameData>(seededFrame(W, H, 100 * i)));
    TFrameStore::TStats st = store.stats();
    EXPECT_EQ(st.spilledFrames, 7);
    EXPECT_EQ(st.heldFrames, 3);
    EXPECT_LE(st.peakHeldBytes, 3 * kFrameBytes);
    EXPECT_EQ(st.scratchBytes, 7 * (16 + kFrameBytes));
    // the file is open but has no name: a crash leaves nothing in the folder
    EXPECT_EQ(entriesIn(scratch), 0);
    EXPECT_EQ(filesOpenIn(scratch), 1);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 10; ++i) EXPECT_EQ(seedOf(*store.get(i)), 100 * i) << i;
    // the budget is full of measured frames: the scratch frames are read each time
    st = store.stats();
    EXPECT_LE(st.peakHeldBytes, 3 * kFrameBytes);
    EXPECT_EQ(st.heldFrames, 3);
    store.clear();
    EXPECT_EQ(filesOpenIn(scratch), 0);
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(vxtest::errorOf([&] { store.get(0); }), "Error");
}

// A frame the caller keeps (the camera's own, filled again for the next
// frame): the store's copy within the budget, and beyond it the same stored
// form straight from the caller's pixels; either way what the caller does
// with its frame afterwards changes nothing the store holds.
TEST_F(FrameStoreTest, AFrameTheCallerKeepsIsCopiedOrWrittenAsItWasGiven) {
    TFrameStore store;
    store.setScratchFolder(dir / "scratch");
    store.setBudget(3 * kFrameBytes);
    std::unique_ptr<ko::TFrameData> camera(seededFrame(W, H, 0));
    for (int i = 0; i < 6; ++i) {
        std::unique_ptr<ko::TFrameData> next(seededFrame(W, H, 100 * i));
        camera->assign(*next);
        store.appendCopy(*camera);
    }
    camera->clear();
    const TFrameStore::TStats st = store.stats();
    EXPECT_EQ(st.heldFrames, 3);
    EXPECT_EQ(st.spilledFrames, 3);
    EXPECT_EQ(st.scratchBytes, 3 * (16 + kFrameBytes));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(seedOf(*store.get(i)), 100 * i) << i;
}

// Frames as large as a camera's go to the scratch file past the page cache:
// those given to the store and those the caller keeps, of whole blocks and of
// an odd size, come back as they were, and again after a budget change.
TEST_F(FrameStoreTest, LargeFramesBeyondTheBudgetComeBackAsTheyWere) {
    for (const auto& [w, h] : {std::pair{256, 128}, std::pair{333, 111}}) {
        const int64_t bytes = int64_t(w) * h * 2;
        TFrameStore store;
        store.setScratchFolder(dir / "scratch");
        store.setBudget(2 * bytes);
        std::unique_ptr<ko::TFrameData> camera(seededFrame(w, h, 0));
        for (int i = 0; i < 6; ++i) {
            std::unique_ptr<ko::TFrameData> next(seededFrame(w, h, 1000 * i + 7));
            if (i % 2 == 0) {
                store.append(std::move(next));
            } else {
                camera->assign(*next);
                store.appendCopy(*camera);
                camera->clear();
            }
        }
        const TFrameStore::TStats st = store.stats();
        EXPECT_EQ(st.heldFrames, 2) << w;
        EXPECT_EQ(st.spilledFrames, 4) << w;
        EXPECT_GE(st.scratchBytes, 4 * (16 + bytes)) << w;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(seedOf(*store.get(i)), 1000 * i + 7) << w << " " << i;
        store.setBudget(0);
        for (int i = 5; i >= 0; --i) EXPECT_EQ(seedOf(*store.get(i)), 1000 * i + 7) << w << " " << i;
    }
}

// What the budget leaves for work buffers: the budget less the measured
// frames kept in memory and the cache's share (an eighth, or what the kept
// frames leave of it).
TEST_F(FrameStoreTest, TheSpareBytesAreWhatNeitherKeptFramesNorTheCacheTake) {
    struct Case {
        int64_t budget;
        int kept;
        int64_t spare;
    };
    const int64_t B = 64 * kFrameBytes;
    for (const Case& c : {Case{B, 0, B - B / 8}, Case{B, 10, B - 10 * kFrameBytes - B / 8},
                          Case{B, 60, 0}, Case{B, 64, 0}, Case{B, 70, 0}, Case{0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.budget) + " " + std::to_string(c.kept));
        TFrameStore store;
        store.setScratchFolder(dir / "scratch");
        store.setBudget(c.budget);
        for (int i = 0; i < c.kept; ++i) store.append(std::unique_ptr<ko::TFrameData>(seededFrame(W, H, i)));
        EXPECT_EQ(store.spare(), c.spare);
    }
}

TEST_F(FrameStoreTest, FramesOfAFileAreCachedWithinTheBudgetAndHeldByTheirReaders) {
    // ten stored frames back to back, 100 bytes in
    const std::string path = dir / "frames.bin";
    {
        ko::TFStream out(path, "w");
        const char lead[100] = {};
        out.write(lead, 100);
        for (int i = 0; i < 10; ++i) {
            std::unique_ptr<ko::TFrameData> f(seededFrame(W, H, 7 * i));
            f->save(out);
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto file = std::make_shared<ko::TSharedFile>(fd, path);
    const int32_t stored = int32_t(16 + kFrameBytes);
    // budgets whose cache (an eighth) holds no frame, one and a half, two
    // and a half, all ten
    for (const int64_t budget : {int64_t(0), 12 * kFrameBytes, 20 * kFrameBytes, 80 * kFrameBytes}) {
        SCOPED_TRACE(budget);
        TFrameStore store;
        store.setBudget(budget);
        for (int i = 0; i < 10; ++i) store.appendStored(file, 100 + int64_t(i) * stored, stored);
        EXPECT_EQ(store.stats().heldBytes, 0);  // nothing read yet
        const std::shared_ptr<const ko::TFrameData> first = store.get(0);
        const int order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 3, 3, 0, 5, 1, 9};
        for (int i : order) EXPECT_EQ(seedOf(*store.get(i)), 7 * i) << i;
        // the first frame is the reader's as long as it holds it
        EXPECT_EQ(seedOf(*first), 0);
        const TFrameStore::TStats st = store.stats();
        EXPECT_LE(st.peakHeldBytes, budget / TFrameStore::kCacheShare);
        EXPECT_EQ(st.heldFrames, int32_t(budget / TFrameStore::kCacheShare / kFrameBytes));
        EXPECT_EQ(st.spilledFrames, 0);
        // a smaller budget drops what no longer fits
        store.setBudget(budget / 2);
        EXPECT_LE(store.stats().heldBytes, budget / 2 / TFrameStore::kCacheShare);
    }
    // a stretch that does not hold its frame
    TFrameStore store;
    store.appendStored(file, 100 + 10 * int64_t(stored) - 8, stored);
    EXPECT_NE(vxtest::errorOf([&] { store.get(0); }), "");
}

TEST_F(FrameStoreTest, ReadersOnSeveralThreadsGetTheirFrames) {
    const std::string scratch = dir / "scratch";
    TFrameStore store;
    store.setScratchFolder(scratch);
    // two frames kept in memory, a cache of two, the rest in the scratch file
    store.setBudget(16 * kFrameBytes);
    for (int i = 0; i < 2; ++i) store.append(std::unique_ptr<ko::TFrameData>(seededFrame(W, H, 3 * i)));
    store.setBudget(2 * kFrameBytes);
    for (int i = 2; i < 12; ++i) store.append(std::unique_ptr<ko::TFrameData>(seededFrame(W, H, 3 * i)));
    store.setBudget(16 * kFrameBytes);
    EXPECT_EQ(store.stats().spilledFrames, 10);
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (int i = 0; i < 12; ++i) {
                    const int k = (i + t * 5) % 12;
                    if (seedOf(*store.get(k)) != 3 * k) ++wrong;
                }
        });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(store.stats().peakHeldBytes, 4 * kFrameBytes);
}

// ---- the document with the budget setting ----------------------------------

// The archive's bytes with every header's time and checksum blanked: two
// saves of one document made in different seconds compare equal.
std::string withoutTimes(const std::string& path) {
    std::string bytes = vxtest::readFile(path);
    size_t at = 0;
    while (at + 512 <= bytes.size() && bytes[at + 156] != 0) {
        const int64_t size = std::strtoll(bytes.substr(at + 124, 12).c_str(), nullptr, 8);
        std::memset(&bytes[at + 136], ' ', 20);
        at += 512 + size_t((size + 511) / 512 * 512);
    }
    return bytes;
}

// Where the member's data (and its zero fill) ends; 0 when it is missing.
size_t endOfMember(const std::string& bytes, const std::string& name) {
    size_t at = 0;
    while (at + 512 <= bytes.size() && bytes[at + 156] != 0) {
        const int64_t size = std::strtoll(bytes.substr(at + 124, 12).c_str(), nullptr, 8);
        const size_t end = at + 512 + size_t((size + 511) / 512 * 512);
        if (bytes.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0) return end;
        at = end;
    }
    return 0;
}

class FrameBudgetTest : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        vxtest::registerDocumentClasses();
    }
    static void setBudgetMiB(int mib) { ko::getIntVar("cfg.experiment.frame-budget")->set(mib); }
    // Frames of 256 x 256 (128 KiB, a camera's size for the store), each one
    // its seed 1000 * i.
    static void measure(TExpData& doc, int frames) {
        TCameraCallback sink;
        doc.getSink(sink);
        sink.onMeasureStart();
        for (int i = 0; i < frames; ++i) {
            std::unique_ptr<ko::TFrameData> f(seededFrame(256, 256, 1000 * i));
            sink.onMeasureEvent(i * 20, 0x10000);
            sink.onMeasureFrame(i * 20, 0x10000, f.get());
        }
        sink.onMeasureEnd(0);
    }
    static void saveTo(TExpData& doc, const std::string& path) {
        ko::TTarStorage tar;
        tar.openWrite(path);
        doc.save(&tar);
        tar.close();
    }
    static void addAreas(TExpData& doc) {
        for (int a = 0; a < 2; ++a) {
            ko::TByteMatrix mask(256, 256);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) mask.set(x, y, uint8_t((x / 128 == a && y > 20) ? 1 : 0));
            doc.addArea(new ko::TArea(mask));
        }
    }
};

TEST_F(FrameBudgetTest, ATinyBudgetBoundsMeasuringAndOpeningAndTheArchiveStaysTheSame) {
    constexpr int64_t kMiB = 1 << 20;
    constexpr int kFrames = 20;  // 2.5 MiB of frames
    // the default budget: the frames wait in the scratch file all the same
    // (see AMeasurementTakesNoFreshMemoryForItsFrames)
    const std::string whole = dir / "whole.tar";
    {
        TExpData doc;
        measure(doc, kFrames);
        EXPECT_EQ(doc.Frames.store().stats().spilledFrames, kFrames);
        saveTo(doc, whole);
    }
    std::vector<float> kinetics;
    {
        TExpData doc;
        ko::TTarStorage tar;
        tar.openRead(whole);
        doc.load(&tar);
        tar.close();
        addAreas(doc);
        doc.analyse();
        ASSERT_EQ(doc.AvgKinetics.count(), 2);
        for (int a = 0; a < 2; ++a)
            for (int32_t i = 0; i < doc.Frames.count(); ++i) kinetics.push_back((*doc.AvgKinetics.getKinetic(a))[i]);
    }

    // one MiB: the frames in the scratch file beside the archive
    setBudgetMiB(1);
    const std::string scratch = dir / "out";
    fs::create_directories(scratch);
    const std::string small = scratch + "/small.tar";
    {
        TExpData doc;
        doc.Frames.store().setScratchFolder(scratch);
        measure(doc, kFrames);
        const TFrameStore::TStats st = doc.Frames.store().stats();
        EXPECT_EQ(st.spilledFrames, kFrames);
        EXPECT_LE(st.peakHeldBytes, kMiB);
        saveTo(doc, small);
        EXPECT_LE(doc.Frames.store().stats().peakHeldBytes, kMiB);
        EXPECT_EQ(filesOpenIn(scratch), 1);
    }
    EXPECT_EQ(filesOpenIn(scratch), 0);
    EXPECT_EQ(entriesIn(scratch), 1);  // the archive alone
    EXPECT_EQ(withoutTimes(small), withoutTimes(whole));
    EXPECT_EQ(vxtest::shellRun("tar -tvf '" + small + "' >/dev/null && echo ok"), "ok\n");

    // opened with one MiB: the frames are read when asked for, the analysis
    // gives the same values, a save over the same archive writes it again
    TExperiment exp;
    ASSERT_TRUE(exp.openFile(small));
    TExpData& doc = exp.document;
    EXPECT_LE(doc.Frames.store().stats().heldBytes, 128 * 1024);
    addAreas(doc);
    doc.Areas.compute();
    doc.AvgKinetics.compute();
    std::vector<float> again;
    for (int a = 0; a < 2; ++a)
        for (int32_t i = 0; i < doc.Frames.count(); ++i) again.push_back((*doc.AvgKinetics.getKinetic(a))[i]);
    EXPECT_EQ(again, kinetics);
    // a walk in frame order needs no more than the cache
    EXPECT_LE(doc.Frames.store().stats().peakHeldBytes, kMiB / TFrameStore::kCacheShare);
    const std::string before = withoutTimes(small);
    ASSERT_TRUE(exp.save());
    // the areas and kinetics are new members after the frames; up to the
    // last frame the archive is the same
    const size_t frames = endOfMember(before, "./camera0/" + std::to_string(kFrames - 1) + ".dumm");
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(withoutTimes(small).substr(0, frames), before.substr(0, frames));
    // the replaced archive is still where the frames come from
    for (int i = kFrames - 1; i >= 0; --i) EXPECT_EQ(seedOf(*doc.Frames.rawFrame(i)), 1000 * i) << i;
    ASSERT_TRUE(exp.save());
    TExperiment back;
    ASSERT_TRUE(back.openFile(small));
    ASSERT_EQ(back.document.Frames.count(), kFrames);
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(seedOf(*back.document.Frames.rawFrame(i)), 1000 * i) << i;
    EXPECT_LE(back.document.Frames.store().stats().peakHeldBytes, kMiB / TFrameStore::kCacheShare);
}

// The camera fills one frame again and again, and the document takes each
// frame as it comes. Frames of a camera's size go to the scratch file
// straight from the camera's frame: however long the measurement, it takes
// no fresh frame buffer (a fresh page costs a fault when first written,
// which was most of what measuring cost), and with the default budget
// nothing of the frames is held in memory. Every frame comes back as it was.
TEST_F(FrameBudgetTest, AMeasurementTakesNoFreshMemoryForItsFrames) {
    constexpr int32_t w = 320, h = 208, frames = 30;  // 130 KiB each, a size no other test takes
    TExpData doc;
    doc.Frames.store().setScratchFolder(dir / "out");
    ko::TFrameData camera(w, h, 12, 2);
    TCameraCallback sink;
    doc.getSink(sink);
    const int64_t fresh = ko::freshFrameBuffers();
    sink.onMeasureStart();
    for (int i = 0; i < frames; ++i) {
        fillSeeded(camera, 1000 * i);
        sink.onMeasureEvent(i * 20, 0x10000);
        sink.onMeasureFrame(i * 20, 0x10000, &camera);
    }
    EXPECT_EQ(ko::freshFrameBuffers(), fresh);
    EXPECT_EQ(doc.Frames.store().stats().heldBytes, 0);
    sink.onMeasureEnd(0);
    EXPECT_EQ(doc.framesLost(), 0);
    ASSERT_EQ(doc.Frames.count(), frames);
    for (int i = 0; i < frames; ++i) EXPECT_EQ(seedOf(*doc.Frames.rawFrame(i)), 1000 * i) << i;
}

// The frame exports copy every frame of an archive out once, into a frame of
// their own (TExpFrames::getFrame): it is read straight into that frame,
// whose buffer is used again, so the walk takes no fresh buffer per frame
// and caches nothing.
TEST_F(FrameBudgetTest, CopyingEveryFrameOutReusesTheCopysBuffer) {
    constexpr int32_t w = 336, h = 200, frames = 30;  // 131 KiB each, a size no other test takes
    const std::string archive = dir / "a.tar";
    {
        TExpData doc;
        doc.Frames.store().setScratchFolder(dir / "out");
        TCameraCallback sink;
        doc.getSink(sink);
        sink.onMeasureStart();
        for (int i = 0; i < frames; ++i) {
            std::unique_ptr<ko::TFrameData> f(seededFrame(w, h, 1000 * i));
            sink.onMeasureEvent(i * 20, 0x10000);
            sink.onMeasureFrame(i * 20, 0x10000, f.get());
        }
        sink.onMeasureEnd(0);
        saveTo(doc, archive);
    }
    TExpData doc;
    ko::TTarStorage tar;
    tar.openRead(archive);
    doc.load(&tar);
    tar.close();
    ko::TFrameData copy;
    const int64_t fresh = ko::freshFrameBuffers();
    const int64_t held = doc.Frames.store().stats().heldBytes;
    for (int i = 0; i < frames; ++i) {
        doc.Frames.getFrame(i, copy);
        EXPECT_EQ(seedOf(copy), 1000 * i) << i;
    }
    // the copy's buffer and the one the next frame is read into beside it
    EXPECT_LE(ko::freshFrameBuffers() - fresh, 2);
    EXPECT_EQ(doc.Frames.store().stats().heldBytes, held);
}

TEST_F(FrameBudgetTest, WithoutAnArchiveTheScratchFileIsInTheDataFolder) {
    setBudgetMiB(1);
    TExpData doc;
    const std::string temp = joinPath(folders().getDataDir(), "temp");
    EXPECT_EQ(doc.Frames.store().scratchFolder(), temp);
    measure(doc, 10);
    EXPECT_EQ(doc.Frames.store().stats().spilledFrames, 10);
    EXPECT_EQ(filesOpenIn(temp), 1);
    EXPECT_EQ(entriesIn(temp), 0);
    doc.newExperiment();
    EXPECT_EQ(filesOpenIn(temp), 0);
}

TEST_F(FrameBudgetTest, ASaveMovesTheFramesToTheSavedArchive) {
    struct SaveAs : TExperimentDialogs {
        bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
        bool chooseSaveFile(const std::string&, const std::string&, std::string& path) override {
            path = target;
            return true;
        }
        bool askYesNo(const std::string&) override { return true; }
        void showError(const std::string& text) override { ADD_FAILURE() << text; }
        std::string target;
    } dialogs;
    setBudgetMiB(1);
    const std::string scratch = dir / "scratch";
    TExperiment exp;
    exp.setDialogs(&dialogs);
    TExpData& doc = exp.document;
    doc.Frames.store().setScratchFolder(scratch);
    measure(doc, 20);
    EXPECT_EQ(doc.Frames.store().stats().spilledFrames, 20);
    EXPECT_EQ(filesOpenIn(scratch), 1);
    exp.setFileName(dir / "a.tar");
    ASSERT_TRUE(exp.save());
    // the scratch file is let go: its frames come from the archive
    EXPECT_EQ(doc.Frames.store().stats().spilledFrames, 0);
    EXPECT_EQ(doc.Frames.store().stats().scratchBytes, 0);
    EXPECT_EQ(filesOpenIn(scratch), 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seedOf(*doc.Frames.rawFrame(i)), 1000 * i) << i;
    // saved as another archive, the first one overwritten in place: the
    // frames come from the second
    dialogs.target = dir / "b.tar";
    ASSERT_TRUE(exp.saveAs());
    {
        std::ofstream clobber(dir / "a.tar", std::ios::binary | std::ios::in | std::ios::out);
        const std::string zeros(size_t(fs::file_size(dir / "a.tar")), '\0');
        clobber.write(zeros.data(), std::streamsize(zeros.size()));
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seedOf(*doc.Frames.rawFrame(i)), 1000 * i) << i;
    exp.setDialogs(nullptr);
}

TEST_F(FrameBudgetTest, AnArchiveWithABrokenFrameIsRefusedWhenOpened) {
    // the frame members are checked when the archive opens, as when every
    // frame was read then
    const std::string good = dir / "good.tar";
    {
        TExpData doc;
        measure(doc, 3);
        saveTo(doc, good);
    }
    std::string bytes = vxtest::readFile(good);
    const size_t member = bytes.find("./camera0/1.dumm");
    ASSERT_NE(member, std::string::npos);
    const int32_t huge = 1 << 20;  // a width whose pixels the member does not hold
    std::memcpy(&bytes[member + 512], &huge, 4);
    const std::string broken = dir / "broken.tar";
    vxtest::writeText(broken, bytes);
    TExperiment exp;
    struct Quiet : TExperimentDialogs {
        bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
        bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
        bool askYesNo(const std::string&) override { return false; }
        void showError(const std::string& text) override { error = text; }
        std::string error;
    } dialogs;
    exp.setDialogs(&dialogs);
    EXPECT_FALSE(exp.openFile(broken));
    EXPECT_NE(dialogs.error.find("TFrameData::load"), std::string::npos) << dialogs.error;
    EXPECT_EQ(exp.document.Frames.count(), 0);
}

}  // namespace
