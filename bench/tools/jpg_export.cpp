// The false-colour JPEG export of an archive's frames as a whole program,
// started and ended as the console export program vx-export is: the side
// "ours" of the rows JpgProcess<n> of bench/export_bench.cpp.
//   jpg_export ARCHIVE FOLDER
// The archive holds the frames in their stored form as the members
// "/camera0/0000", "/camera0/0001", ...; they are read through a frame store,
// as an opened experiment reads its frames, and written on this thread as
// FOLDER/export/0000.jpg ... with the benchmark's palette (colour k is
// k * 977 in 24 bits), as bench/tools/jpg_export_plain.c writes them.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/startup.h"
#include "base/storage/storage.h"
#include "base/storage/tar_storage.h"
#include "experiment/frame_store.h"
#include "imaging/palette.h"
#include "processing/archive_export.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE FOLDER\n", argv[0]);
        return 2;
    }
    int status = 1;
    try {
        verdilux::initApplication(verdilux::archiveToolStart());
        ko::TTarStorage tar;
        tar.openRead(argv[1]);
        auto store = std::make_unique<verdilux::TFrameStore>();
        const auto file = tar.shareFile();
        for (int32_t i = 0;; ++i) {
            const auto m = tar.index().find(ko::memberName("/camera0/" + verdilux::frameFileName(i)));
            if (m == tar.index().end()) break;
            store->appendStored(file, m->second.offset, int32_t(m->second.size));
        }
        ko::TPalette palette;
        palette.setCount(4096);
        for (int32_t k = 0; k < 4096; ++k) palette.setColor(k, uint32_t(k * 977) & 0xFFFFFF);
        verdilux::TExportFrames frames;
        frames.count = [&] { return store->count(); };
        frames.getFrame = [&](int32_t i, ko::TFrameData& f) { store->copyFrame(i, f); };
        frames.concurrent = true;
        verdilux::TExportProgress progress;
        progress.begin = [](int32_t, const std::string&) {};
        progress.step = [](int32_t) {};
        progress.end = [](int32_t, int32_t) {};
        ko::TDirStorage folder;
        folder.openWrite(argv[2]);
        verdilux::exportFramesJpg(folder, frames, progress, palette, 1);
        status = store->count() > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jpg_export: %s\n", e.what());
    }
    verdilux::exitApplication();
    return status;
}
