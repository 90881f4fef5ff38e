// The image exports that run when an experiment is saved: every frame as a
// PNG keeping its raw values ("/export/0000.png" ...), every frame as a
// false-colour JPEG ("/export/0000.jpg" ...), and every analysed picture
// with a known display range as a false-colour JPEG ("/export/<name>.jpg").
// They read the experiment through the callbacks its export section binds
// and report progress as long work (kind 4): begin once, a step after every
// item (i * 100 / n, so never 100), and end once, also after an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/storage/storage.h"
#include "imaging/palette.h"
#include "processing/image_export.h"

namespace verdilux {

struct TExportProgress {
    std::function<void(int32_t kind, const std::string& text)> begin;
    std::function<void(int32_t percent)> step;
    std::function<void(int32_t kind, int32_t status)> end;
};

// The recorded frames: their count and a copy of raw frame i.
struct TExportFrames {
    std::function<int32_t()> count;
    std::function<void(int32_t index, ko::TFrameData& frame)> getFrame;
    // getFrame may run on several threads at once (for different frames)
    bool concurrent = false;
};

// The analysed pictures and the area label map (0 outside the areas).
struct TExportPictures {
    std::function<int32_t()> count;
    std::function<std::string(int32_t index)> getName;
    // False when the picture has no matrix.
    std::function<bool(int32_t index, ko::TFloatMatrix& matrix)> getMatrix;
    std::function<void(ko::TIntMatrix& labels)> copyLabelMap;
};

// The frame exports encode several frames at once on the job pool (up to
// `lanes` threads, the calling one included; 0: one per processor). The
// members are written in frame order, one at a time, by whichever of those
// threads holds the next frame (the storage is never used by two at once),
// the frames are read in frame order on the calling thread (on the pool's
// threads too when the frames are `concurrent`), and the progress follows
// on the calling thread in frame order: the members and their bytes are
// those of one frame after the other.
//
// "Export Frames 16 bit bmp". Errors are logged on "TBWFramesExport" and
// end the export; the members written before stay, none after.
void exportFramesPng(ko::TStorage& storage, const TExportFrames& frames, const TExportProgress& progress,
                     int32_t lanes = 0);
// "Export Frames jpg". Errors propagate (after the end notice); the members
// before the failing frame are written, none after it.
void exportFramesJpg(ko::TStorage& storage, const TExportFrames& frames, const TExportProgress& progress,
                     const ko::TPalette& palette, int32_t lanes = 0);
// "Export Analysed jpg": pictures without a range or a matrix are skipped;
// with a label map of another size a picture is skipped with a log line.
void exportAnalysedJpg(const TAnalyseExport& ranges, ko::TStorage& storage, const TExportPictures& pictures,
                       const TExportProgress& progress, const ko::TPalette& palette);

}  // namespace verdilux
