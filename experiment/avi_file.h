// The AVI writer of the experiment's video export: an uncompressed RIFF AVI
// with one video stream of 24-bit frames (rows bottom-up, each padded to 4
// bytes, as a device-independent bitmap stores them) and an "idx1" index,
// which every player and ffmpeg read. The file is written beside the target
// and renamed over it when closed, so a failed export leaves no half file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/storage/safe_file.h"
#include "experiment/bitmap24.h"

class CAviFile {
public:
    // The RIFF sizes are 32-bit: the whole file must stay below 4 GB (plus
    // the 8 bytes of the RIFF header), index included.
    static constexpr uint64_t kRiffLimit = 0xFFFFFFFFull;

    CAviFile() = default;
    // Opens at once (see open).
    CAviFile(const std::string& path, int32_t codec, int32_t fps);
    // Closes the file if it is open; an error then is logged, not raised.
    ~CAviFile();
    CAviFile(const CAviFile&) = delete;
    CAviFile& operator=(const CAviFile&) = delete;

    // Starts the file. Codec 0 (uncompressed) is the only one; fps from 1.
    // `limit` is the largest RIFF size allowed (kRiffLimit; tests and
    // readers that stop earlier may set less). Raises on failure.
    void open(const std::string& path, int32_t codec, int32_t fps, uint64_t limit = kRiffLimit);
    // Appends one frame. The first frame sets the video's size; every later
    // one must have it. A frame that would take the file past the RIFF
    // limit raises before anything is written: the frames before it stay
    // and close still gives a complete file.
    void appendFrame(const verdilux::TBitmap24& bitmap);
    // Writes the index and the final sizes and puts the file in place.
    // A file without frames is valid too (0 x 0, no frame).
    void close();
    // Drops the file; the target stays as it was.
    void discard();

    bool isOpen() const { return m_file.isOpen(); }
    int32_t frameCount() const { return int32_t(m_offsets.size()); }

private:
    void writeHeaders();
    uint32_t frameBytes() const;

    ko::TSafeFile m_file;
    int32_t m_fps = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint64_t m_limit = kRiffLimit;
    bool m_headers = false;
    std::vector<uint32_t> m_offsets;  // of each frame's chunk from "movi"
    std::vector<uint8_t> m_row;       // one padded row, reused
};
