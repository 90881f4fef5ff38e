#include "processing/archive_export.h"

#include "base/exception.h"
#include "base/logger.h"
#include "base/ordered_work.h"
#include "base/text.h"

namespace verdilux {

namespace {

constexpr int32_t kLongWork = 4;

ko::Logger& framesLog() {
    static ko::Logger log("TBWFramesExport");
    return log;
}

// Sends begin now and end when it goes out of scope, whatever happens.
class TLongWork {
public:
    TLongWork(const TExportProgress& progress, const char* title) : m_progress(progress) {
        if (m_progress.begin) m_progress.begin(kLongWork, title);
    }
    ~TLongWork() {
        if (m_progress.end) m_progress.end(kLongWork, 0);
    }
    void step(int32_t i, int32_t n) {
        if (m_progress.step) m_progress.step(int32_t(double(i) * 100 / n));
    }

private:
    const TExportProgress& m_progress;
};

// A frame in hand: read on the calling thread (or on a lane, where the
// frames allow it), encoded on a lane, written by whichever lane's turn it
// is. Its buffers serve frame after frame.
struct TFrameSlot {
    ko::TFrameData frame;
    bool readable = false;
    std::string encoded;
};

// Every frame through read, encode and write (see runOrdered); `encode`
// runs on the lanes with the lane's encoder. The members are written in
// frame order, one at a time; the progress follows on the calling thread.
template <class Encode>
void exportFrames(ko::TStorage& storage, const TExportFrames& frames, TLongWork& work, int32_t lanes,
                  const char* extension, Encode encode) {
    ko::TOrderedWork w;
    w.count = frames.count();
    w.lanes = lanes;
    const int32_t used = w.lanes = ko::orderedLanes(w);  // fixed: one encoder per lane
    std::vector<TFrameSlot> slots(static_cast<size_t>(ko::orderedWindow(w, used)));
    std::vector<TFrameEncoder> encoders(static_cast<size_t>(used));
    w.prepareOnLanes = frames.concurrent;
    w.finishOnLanes = true;
    w.prepare = [&](int32_t i, int32_t slot) {
        TFrameSlot& s = slots[size_t(slot)];
        frames.getFrame(i, s.frame);
        s.readable = frameIsReadable(s.frame);
    };
    w.work = [&](int32_t, int32_t slot, int32_t lane) {
        TFrameSlot& s = slots[size_t(slot)];
        if (s.readable) encode(encoders[size_t(lane)], s.frame, s.encoded);
    };
    w.finish = [&](int32_t i, int32_t slot) {
        const TFrameSlot& s = slots[size_t(slot)];
        if (s.readable)
            storage.writeMember("/export/" + frameFileName(i) + extension, s.encoded);
        else
            framesLog().warn("frame %d has %d bytes per pixel: not exported", int(i), int(s.frame.bytesPerPixel()));
    };
    w.report = [&](int32_t i) { work.step(i, w.count); };
    ko::runOrdered(w);
}

}  // namespace

void exportFramesPng(ko::TStorage& storage, const TExportFrames& frames, const TExportProgress& progress,
                     int32_t lanes) {
    TLongWork work(progress, "Export Frames 16 bit bmp");
    try {
        exportFrames(storage, frames, work, lanes, ".png",
                     [](TFrameEncoder& encoder, const ko::TFrameData& frame, std::string& out) {
                         encoder.png(frame, out);
                     });
    } catch (const std::exception& e) {
        framesLog().error("%s", e.what());
    }
}

void exportFramesJpg(ko::TStorage& storage, const TExportFrames& frames, const TExportProgress& progress,
                     const ko::TPalette& palette, int32_t lanes) {
    const std::vector<ko::RGB_PIXEL> table = colorTable(palette);
    TLongWork work(progress, "Export Frames jpg");
    exportFrames(storage, frames, work, lanes, ".jpg",
                 [&table](TFrameEncoder& encoder, const ko::TFrameData& frame, std::string& out) {
                     encoder.jpeg(frame, table, out);
                 });
}

void exportAnalysedJpg(const TAnalyseExport& ranges, ko::TStorage& storage, const TExportPictures& pictures,
                       const TExportProgress& progress, const ko::TPalette& palette) {
    const std::vector<ko::RGB_PIXEL> table = colorTable(palette);
    ko::TIntMatrix labels;
    if (pictures.copyLabelMap) pictures.copyLabelMap(labels);
    TLongWork work(progress, "Export Analysed jpg");
    const int32_t n = pictures.count();
    ko::TFloatMatrix matrix;
    TBitmap24 bitmap;
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = pictures.getName(i);
        float min = 0, max = 0;
        if (ranges.getRange(name, min, max) && pictures.getMatrix(i, matrix)) {
            if (renderPicture(matrix, labels, min, max, table, bitmap))
                storage.writeMember("/export/" + exportMemberName(name) + ".jpg", encodeJpeg(bitmap));
            else
                framesLog().warn("picture %s: no area map of its size, not exported", name.c_str());
        }
        work.step(i, n);
    }
}

}  // namespace verdilux
