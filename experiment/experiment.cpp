#include "experiment/experiment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/factory.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/storage/tar_storage.h"
#include "base/text.h"
#include "config/folders.h"
#include "config/registry.h"
#include "experiment/avi_file.h"
#include "experiment/recovery.h"
#include "imaging/palette.h"

namespace verdilux {

namespace {
ko::Logger& experimentChannel() {
    static ko::Logger log("TExperiment");
    return log;
}

// Pixel x of a row as an unsigned number (1, 2 or 4 bytes per pixel).
double pixelAt(const uint8_t* row, int32_t x, int32_t bytes) {
    const uint8_t* p = row + size_t(x) * size_t(bytes);
    switch (bytes) {
        case 1: return p[0];
        case 2: return uint16_t(p[0] | (p[1] << 8));
        default: return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
    }
}

// The AVI export's proposal: the archive's name with ".avi" for its
// extension, in the archive's folder ("Untitled" gives "Untitled.avi").
std::string aviBeside(const std::string& archive) {
    const size_t slash = archive.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = archive.rfind('.');
    return archive.substr(0, dot != std::string::npos && dot > start ? dot : archive.size()) + ".avi";
}

// Both paths name one existing file (a link to it too).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The video never replaces the archive the experiment is open from.
void refuseArchive(const std::string& path, const std::string& archive) {
    if (sameFile(path, archive))
        ko::raiseError("Export as AVI -> '%s' is the archive of the open experiment: the video is not written over it",
                       path.c_str());
}

bool drawable(const ko::TFrameData& f) {
    const int32_t b = f.bytesPerPixel();
    return (b == 1 || b == 2 || b == 4) && f.pixelCount() > 0;
}

// Values from low to high spread over the 4096 colours of the table.
void renderVideoFrame(const ko::TFrameData& f, double low, double high, const std::vector<ko::RGB_PIXEL>& colors,
                      TBitmap24& bitmap) {
    bitmap.setSize(f.width(), f.height());
    const int32_t bytes = f.bytesPerPixel();
    for (int32_t y = 0; y < f.height(); ++y) {
        const uint8_t* row = f.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < f.width(); ++x) {
            double v = pixelAt(row, x, bytes);
            v = v < low ? low : v > high ? high : v;
            const int32_t k = high == low ? 0 : int32_t((v - low) * 4095.0 / (high - low));
            out[x] = colors[size_t(k)];
        }
    }
}

// Twice the height: row r is row r / 2 of the frame. A frame without
// pixels has no rows to copy.
void doubleRows(ko::TFrameData& f) {
    if (f.pixelCount() <= 0 || f.bytesPerPixel() <= 0) return;
    ko::TFrameData tall(f.width(), f.height() * 2, f.bits(), f.bytesPerPixel());
    const size_t rowBytes = size_t(f.width()) * size_t(f.bytesPerPixel());
    for (int32_t r = 0; r < tall.height(); ++r) std::memcpy(tall.getRow(r), f.getRow(r / 2), rowBytes);
    f.swap(tall);
}

std::string dataPath() { return TRegIniFile().ReadString("History", "DataPath", ""); }
}  // namespace

TExperiment::TExperiment() : storage(new ko::TTarStorage) {
    // Script values hold counted references to the document, which lives
    // inside this object: this one reference keeps them from deleting it.
    document.addRef();
    document.commands.clearAnalysis = [this] { clearAnalysis(); };
    document.commands.analyse = [this](const TFinish& finish, void* user) { analyse(finish, user); };
    document.commands.waitAnalysis = [this] { return waitAnalysis(); };
    document.commands.keepUnsaved = [this] { keepBeforeMeasure(); };
}

TExperiment::~TExperiment() { waitAnalysis(); }

void TExperiment::shutdown() {
    waitAnalysis();
    document.shutdown();
}

void TExperiment::registerSingleton() {
    ko::registerSingleton<TExperiment>("TExperiment");
    // the camera's chlorophyll calibration measures into a document of its own
    TVerdilux::setCalibrationDocumentMaker([]() -> TMeasureDocument* { return new TExpData; });
}

TExperiment* GetExperiment() { return ko::checkedCast<TExperiment>(ko::createObject("TExperiment")); }

TExpData* GetExpData() { return &GetExperiment()->document; }

void TExperiment::showError(const std::string& text) {
    experimentChannel().error("%s", text.c_str());
    if (dialogs) dialogs->showError(text);
}

void TExperiment::refuseWhileLoadingOrSaving(const char* what) {
    // a listener of the load or save, or a call its wait let run: the
    // storage and the document are in use further up this thread
    if (document.isLoadingOrSaving())
        ko::raiseError("%s -> the experiment is being opened or saved", what);
}

void TExperiment::newExperiment() {
    refuseWhileLoadingOrSaving("newExperiment");
    storage->reset();
    for (const char* folder : {"/camera0", "/result", "/visual", "/export"}) storage->createFolder(folder);
    document.newExperiment();
}

bool TExperiment::open(const TFinish& finish, void* user) {
    const std::string folder = dataPath();
    std::string path;
    if (!dialogs || !dialogs->chooseOpenFile(folder, document.name(), path)) {
        experimentChannel().debug("TSaveDialog -> %d", 0);
        return false;
    }
    return openFile(path, finish, user);
}

bool TExperiment::openFile(const std::string& path, const TFinish& finish, void* user) {
    if (document.isLoadingOrSaving()) {
        showError(types::format("Can not open %s: the experiment is being opened or saved", path.c_str()));
        return false;
    }
    // a file that is no experiment archive (no readable data.xml) costs
    // nothing: the open experiment, its name and the caption stay
    try {
        storage->openRead(path);
        if (!ko::fileExists(path)) ko::raiseError("File not found: %s", path.c_str());
        if (!storage->exists("/data.xml")) ko::raiseError("Can not find data.xml");
        ko::TXmlTree check;
        check.loadFromString(readMember(storage.get(), "/data.xml"));
    } catch (const Exception& e) {
        storage->close();
        showError(types::format("Can not open %s: %s", path.c_str(), e.Message.c_str()));
        return false;
    }
    try {
        document.setName(path);
        document.load(storage);
        storage->close();
        // the next measurement's frames beyond the budget wait beside it
        document.Frames.store().setScratchFolder(ko::folderOf(path));
    } catch (const Exception& e) {
        storage->close();
        document.newExperiment();
        showError(types::format("Can not open %s: %s", path.c_str(), e.Message.c_str()));
        return false;
    }
    if (finish) finish(user, this);
    return true;
}

bool TExperiment::writeArchive(const std::string& path, std::string& failure) {
    bool closing = false;
    try {
        storage->openWrite(path);
        document.save(storage);
        closing = true;
        storage->close();
        // the frames come from the saved archive now
        document.Frames.followSave(path);
        document.Frames.store().setScratchFolder(ko::folderOf(path));
        return true;
    } catch (const Exception& e) {
        // the caller tells the failure, once
        failure = e.Message;
        // only the folder sync after the rename failed: the new archive is
        // in place and complete
        auto* tar = dynamic_cast<ko::TTarStorage*>(storage.get());
        if (closing && tar && tar->committed()) return true;
        // a partial archive must never replace the last good one
        storage->abandon();
        // the document's part ended well, the archive's end did not: the
        // listeners hear the save fail after all
        if (closing) document.work.endWork(acSAVE, kWorkFailed);
        return false;
    }
}

bool TExperiment::writeTo(const std::string& path) {
    if (document.isLoadingOrSaving()) {
        showError(types::format("Can not save %s: the experiment is being opened or saved", path.c_str()));
        return false;
    }
    const bool modified = document.isModified();
    std::string failure;
    if (!writeArchive(path, failure)) {
        document.setModified(modified);
        showError(types::format("Can not save %s: %s", path.c_str(), failure.c_str()));
        return false;
    }
    if (!failure.empty()) {
        // the archive in place is the document's file now
        document.setModified(false);
        showError(types::format("%s is saved, but its folder could not be synced: the archive may not survive "
                                "a power cut (%s)",
                                path.c_str(), failure.c_str()));
    }
    return true;
}

std::string TExperiment::keepInRecovery(const std::string& folder, std::time_t when) {
    if (document.isLoadingOrSaving()) throw Exception("keepInRecovery -> the experiment is being opened or saved");
    // written whole under a name of its own, then named: a kill on the way
    // never leaves an empty or partial archive under a recovery name
    TRecoveryFile recovery(folder, document.name(), "tar", when);
    const bool modified = document.isModified();
    std::string failure;
    const bool written = writeArchive(recovery.tempPath(), failure);
    document.setModified(modified);
    if (!written) {
        // the log keeps the failure as raised; the text names the archive
        // meant, not its temporary file, and the system's reason
        experimentChannel().error("keepInRecovery -> %s", failure.c_str());
        throw Exception(types::format("keepInRecovery -> no recovery archive of %s is written in '%s': %s",
                                      document.name().c_str(), folder.c_str(), recovery.failureText(failure).c_str()));
    }
    std::string unsynced;
    const std::string path = recovery.publish(unsynced);
    // the frames the save moved to the archive are read from it under its name
    document.Frames.followSave(path);
    for (const std::string& warning : {failure, unsynced})
        if (!warning.empty()) experimentChannel().warn("keepInRecovery -> %s", warning.c_str());
    return path;
}

void TExperiment::keepBeforeMeasure() {
    std::function<bool()> agreed;
    {
        const std::lock_guard<std::mutex> lock(m_dropLock);
        agreed.swap(m_dropAgreed);
    }
    if (document.isEmpty() || !document.isModified()) return;
    const std::string name = document.name();
    // the frames an archive of it holds: an averaging group's frames are one
    const int frames = int(document.Frames.storedCount());
    if (agreed && agreed()) {
        experimentChannel().warn("MEASURING START -> the unsaved experiment %s is discarded (%d frames)", name.c_str(),
                                 frames);
        return;
    }
    std::string kept;
    try {
        kept = keepInRecovery(getDocumentsDir(), std::time(nullptr));
    } catch (const Exception& e) {
        throw Exception(types::format("The unsaved experiment %s could not be kept, so the measurement does not start: %s",
                                      name.c_str(), e.Message.c_str()));
    }
    experimentChannel().warn("MEASURING START -> the unsaved experiment %s (%d frames) is kept in %s", name.c_str(),
                             frames, kept.c_str());
}

bool TExperiment::save(const TFinish& finish, void* user) {
    experimentChannel().debug("save");
    if (document.name() == "Untitled") return saveAs(finish, user);
    if (!writeTo(document.name())) return false;
    if (finish) finish(user, this);
    return true;
}

bool TExperiment::saveAs(const TFinish& finish, void* user) {
    experimentChannel().debug("saveAs\n");
    const std::string folder = dataPath();
    std::string path;
    if (!dialogs || !dialogs->chooseSaveFile(folder, document.name(), path)) {
        experimentChannel().debug("TSaveDialog -> %d", 0);
        return false;
    }
    if (ko::fileExists(path) &&
        !dialogs->askYesNo(types::format("%s \nalready exists.\nDo you want to replace it?", path.c_str())))
        return false;
    experimentChannel().debug("Storage->open");
    if (!writeTo(path)) return false;
    // only a saved experiment takes the new name
    document.setName(path);
    try {
        std::string dir = ko::folderOf(path);
        if (dir.empty() || dir.back() != '/') dir += '/';
        TRegIniFile().WriteString("History", "DataPath", dir);
    } catch (const Exception& e) {
        experimentChannel().warn("saveAs -> DataPath not kept: %s", e.Message.c_str());
    }
    if (finish) finish(user, this);
    return true;
}

void TExperiment::clearAnalysis() {
    document.Areas.clear();
    document.AvgKinetics.clear();
    document.Numerix.clear();
    document.Fitting.clear();
    document.Scripts.clear();
}

bool TExperiment::analyse(const TFinish& finish, void* user) {
    std::lock_guard<std::mutex> hold(m_jobLock);
    if (document.isChanging()) {
        experimentChannel().warn("analyse -> refused: the experiment is being cleared, loaded, saved or measured");
        return false;
    }
    // no wait under the lock: a wait on the main thread runs queued calls,
    // and one of them may ask for an analysis again
    if (m_running) return false;
    m_running = true;
    job = ko::startJob([this](ko::TBase* sender) { threadAnalyse(sender); },
                       [this, finish, user](ko::TBase*) {
                           if (finish) finish(user, &document);
                       },
                       nullptr, ko::PRIORITY_NORMAL);
    return true;
}

int TExperiment::waitAnalysis() {
    ko::iptr<ko::TJob> j;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        j = job;
    }
    if (!j) return ko::WAIT_SIGNALED;
    return j->wait(-1);
}

void TExperiment::threadAnalyse(ko::TBase*) {
    try {
        document.work.startWork(acANALYSE, "");
        document.Areas.compute();
        document.Chlorophyl.compute();
        document.AvgKinetics.compute();
        document.Numerix.compute();
        document.WebCam.compute();
        document.Fitting.compute();
    } catch (const std::exception& e) {
        experimentChannel().error("Exception in threadAnalyse: %s", e.what());
    }
    // listeners always see the end of what they saw begin
    try {
        document.work.endWork(acANALYSE, 0);
    } catch (const std::exception& e) {
        experimentChannel().error("threadAnalyse -> end not delivered: %s", e.what());
    }
    m_running = false;
}

}  // namespace verdilux

namespace verdilux {

bool TExperiment::exportAvi() {
    std::string path;
    if (!dialogs || !dialogs->chooseAviFile(aviBeside(document.name()), path)) return false;
    refuseArchive(path, document.name());
    if (ko::fileExists(path) &&
        !dialogs->askYesNo(types::format("%s \nalready exists.\nDo you want to replace it?", path.c_str())))
        return false;
    exportAviTo(path);
    return true;
}

void TExperiment::exportAviTo(const std::string& path) {
    refuseArchive(path, document.name());
    ko::TPaletteList* palettes = GetPalettes();
    if (palettes->count() == 0 || palettes->get(0)->count() == 0) ko::raiseError("Export as AVI -> no palette");
    const ko::TPalette& palette = *palettes->get(0);
    std::vector<ko::RGB_PIXEL> colors(4096);
    for (int32_t k = 0; k < 4096; ++k) colors[size_t(k)] = palette.getColor(k < palette.count() ? k : palette.count() - 1);

    CAviFile avi;
    avi.open(path, 0, 2);
    const bool fluorescence = document.Frames.count() > 0;
    const int32_t n = fluorescence ? document.Frames.count() : document.IrFrames.count();
    if (n > 0) {
        document.work.startWork(acPROGRESS, "Export to AVI file");
        try {
            ko::CAMERA_RESOLUTION resolution;
            document.getResolution(resolution);
            TBitmap24 bitmap;
            ko::TFrameData frame;
            for (int32_t i = 0; i < n; ++i) {
                document.work.stepWork(int32_t(int64_t(i) * 100 / n));
                double low = 0, high = 0;
                if (fluorescence) {
                    document.Frames.getFrame(i, frame);
                    if (resolution.yRatio == 2.0f && drawable(frame)) doubleRows(frame);
                    const int32_t bits = frame.bits() >= 1 && frame.bits() <= 32 ? frame.bits() : 8 * frame.bytesPerPixel();
                    high = double((uint64_t(1) << bits) - 1);
                } else {
                    document.IrFrames.getFrame(i, frame);
                    if (drawable(frame)) {
                        low = high = pixelAt(frame.getRow(0), 0, frame.bytesPerPixel());
                        for (int32_t y = 0; y < frame.height(); ++y)
                            for (int32_t x = 0; x < frame.width(); ++x) {
                                const double v = pixelAt(frame.getRow(y), x, frame.bytesPerPixel());
                                low = v < low ? v : low;
                                high = v > high ? v : high;
                            }
                    }
                }
                if (!drawable(frame)) {
                    experimentChannel().error("exportAvi -> frame %d of %dx%d with %d bytes per pixel skipped", i, frame.width(),
                                    frame.height(), frame.bytesPerPixel());
                    continue;
                }
                renderVideoFrame(frame, low, high, colors, bitmap);
                avi.appendFrame(bitmap);
            }
            avi.close();
        } catch (...) {
            avi.discard();
            document.work.endWork(acPROGRESS, 0);
            throw;
        }
        document.work.endWork(acPROGRESS, 0);
    }
    avi.close();
}

}  // namespace verdilux
