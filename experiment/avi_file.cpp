/*
 * Writes an uncompressed AVI from front to back, then returns to fill in the sizes that are known
 * only at the end. open checks the settings and starts the file, the first appendFrame fixes the
 * picture size and writes the 224-byte header, and each frame adds one chunk and one entry in
 * m_offsets. close turns those entries into the index, patches four header fields and commits. The
 * size check in appendFrame counts the index that close has yet to write, so accepted frames can
 * still be closed within the limit.
 */
#include "experiment/avi_file.h"

#include "base/exception.h"
#include "base/logger.h"
#include "base/text.h"
#include "experiment/bmp_file.h"

namespace {

// Byte positions of the fixed header (one video stream, nothing optional).
constexpr int64_t kRiffSizeAt = 4;
// These positions follow from the order of the puts in writeHeaders: a field added or moved there
// shifts them, and close would patch the wrong bytes. Here the avih data starts at 32 with four
// 32-bit fields before this one, 32 + 16 = 48.
constexpr int64_t kTotalFramesAt = 48;   // avih dwTotalFrames
constexpr int64_t kStreamLengthAt = 140; // strh dwLength
constexpr int64_t kMoviSizeAt = 216;     // LIST movi size
constexpr uint32_t kMoviStart = 220;     // the "movi" tag: index offsets count from here
constexpr uint32_t kHeaderBytes = 224;   // first frame chunk
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyFrame = 0x10;

// Low byte first, as RIFF stores numbers: 224 becomes E0 00 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Overwrites a field in place; the header already holds four bytes for it, so nothing after it
// moves.
void patch32(ko::TSafeFile& f, int64_t at, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    f.writeAt(at, b, 4);
}

uint64_t paddedRow(int32_t width) { return verdilux::dibRowBytes(width); }

}  // namespace

CAviFile::CAviFile(const std::string& path, int32_t codec, int32_t fps) { open(path, codec, fps); }

CAviFile::~CAviFile() {
    if (!isOpen()) return;
    // An exception leaving a destructor would end the program. A caller that must know whether the
    // export succeeded calls close itself.
    try {
        close();
    } catch (const std::exception& e) {
        static ko::Logger log("CAviFile");
        log.error("%s", e.what());
    }
}

void CAviFile::open(const std::string& path, int32_t codec, int32_t fps, uint64_t limit) {
    // Both arguments are checked before discard, so a refused call leaves a file that is already
    // open as it was.
    if (codec != 0)
        throw Exception(types::format("CAviFile::open -> codec %d is not supported (0: uncompressed)", codec));
    if (fps < 1) throw Exception(types::format("CAviFile::open -> %d frames per second", fps));
    discard();
    m_file.create(path);
    m_fps = fps;
    m_width = m_height = 0;
    // A caller can lower the limit but not raise it; this bound is what lets file sizes and chunk
    // offsets fit their 32-bit fields.
    m_limit = limit < kRiffLimit ? limit : kRiffLimit;
    m_headers = false;
    m_offsets.clear();
}

// Zero until the first frame sets the size. A 2x2 picture has rows of 6 bytes padded to 8, so 16
// bytes in all.
uint32_t CAviFile::frameBytes() const { return uint32_t(paddedRow(m_width) * uint64_t(m_height)); }

void CAviFile::writeHeaders() {
    const uint32_t frame = frameBytes();
    std::vector<uint8_t> h;
    h.reserve(kHeaderBytes);
    putTag(h, "RIFF");
    put32(h, 0);  // set on close
    putTag(h, "AVI ");
    putTag(h, "LIST");
    // A RIFF size leaves out its own tag and size field: from the hdrl tag at 20 to the end of
    // strf at 212 is 192 bytes. The strl list below runs from 96 to 212, hence 116.
    put32(h, 192);
    putTag(h, "hdrl");
    putTag(h, "avih");
    put32(h, 56);
    // Truncated to whole microseconds: 30 fps gives 33333. The stream header's rate and scale keep
    // the exact 30 / 1.
    put32(h, uint32_t(1000000 / m_fps));              // microseconds per frame
    // Bytes per second, held at the field's maximum, since a larger product would wrap to a small
    // number.
    put32(h, uint32_t(uint64_t(frame) * uint64_t(m_fps) > 0xFFFFFFFFull ? 0xFFFFFFFFull
                                                                          : uint64_t(frame) * uint64_t(m_fps)));
    put32(h, 0);                                      // padding granularity
    put32(h, kAvifHasIndex);
    put32(h, 0);                                      // total frames, set on close
    put32(h, 0);                                      // initial frames
    put32(h, 1);                                      // streams
    put32(h, frame + 8);                              // suggested buffer
    put32(h, uint32_t(m_width));
    put32(h, uint32_t(m_height));
    for (int i = 0; i < 4; ++i) put32(h, 0);
    putTag(h, "LIST");
    put32(h, 116);
    putTag(h, "strl");
    putTag(h, "strh");
    put32(h, 56);
    putTag(h, "vids");
    putTag(h, "DIB ");
    put32(h, 0);                                      // flags
    put32(h, 0);                                      // priority, language
    put32(h, 0);                                      // initial frames
    put32(h, 1);                                      // scale
    put32(h, uint32_t(m_fps));                        // rate: fps = rate / scale
    put32(h, 0);                                      // start
    put32(h, 0);                                      // length, set on close
    put32(h, frame + 8);
    put32(h, 0xFFFFFFFFu);                            // quality: default
    put32(h, 0);                                      // sample size: varies per chunk
    put16(h, 0);
    put16(h, 0);
    put16(h, uint16_t(m_width));
    put16(h, uint16_t(m_height));
    putTag(h, "strf");
    put32(h, 40);
    put32(h, 40);                                     // BITMAPINFOHEADER
    put32(h, uint32_t(m_width));
    put32(h, uint32_t(m_height));                     // positive: bottom-up rows
    put16(h, 1);                                      // planes
    put16(h, 24);                                     // bits per pixel
    put32(h, 0);                                      // uncompressed
    put32(h, frame);
    for (int i = 0; i < 4; ++i) put32(h, 0);
    putTag(h, "LIST");
    put32(h, 4);                                      // set on close
    putTag(h, "movi");
    // Catches an added or dropped field before a byte is written; two swapped fields of equal size
    // would pass.
    if (h.size() != kHeaderBytes) throw Exception("CAviFile::writeHeaders -> header layout");
    m_file.write(h.data(), h.size());
    m_headers = true;
}

void CAviFile::appendFrame(const verdilux::TBitmap24& bitmap) {
    if (!isOpen()) throw Exception("CAviFile::appendFrame -> the file is not open");
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
        throw Exception(types::format("CAviFile::appendFrame -> frame %d: no picture (%dx%d)", frameCount(),
                                      bitmap.width, bitmap.height));
    if (!m_headers) {
        // Everything must fit one RIFF with its index: test the first frame
        // before the size is taken over.
        if (paddedRow(bitmap.width) * uint64_t(bitmap.height) + kHeaderBytes + 8 + 8 + 16 > m_limit + 8)
            throw Exception(types::format("CAviFile::appendFrame -> a frame of %dx%d does not fit an AVI file",
                                          bitmap.width, bitmap.height));
        // Nothing is taken over until the test above has passed, so after a refusal a smaller
        // picture can still become the first frame.
        m_width = bitmap.width;
        m_height = bitmap.height;
        writeHeaders();
    } else if (bitmap.width != m_width || bitmap.height != m_height) {
        throw Exception(types::format("CAviFile::appendFrame -> frame %d is %dx%d, the video is %dx%d", frameCount(),
                                      bitmap.width, bitmap.height, m_width, m_height));
    }
    const uint64_t frame = frameBytes();
    // The file as close would leave it with this frame: chunks, then idx1.
    const uint64_t after = uint64_t(m_file.size()) + 8 + frame + 8 + 16 * (m_offsets.size() + 1);
    // The RIFF size does not count the file's first 8 bytes. One 2x2 frame gives 224 + 8 + 16 + 8
    // + 16 = 272, which needs a limit of at least 264.
    if (after - 8 > m_limit)
        throw Exception(types::format(
            "CAviFile::appendFrame -> frame %d would take the AVI file past its size limit of %llu bytes; "
            "the video ends with frame %d",
            frameCount(), (unsigned long long)m_limit, frameCount() - 1));

    // Taken before the chunk is written, so it points at the chunk's tag: 224 - 220 = 4 for the
    // first frame, and 28 for the second when frames have 16 bytes.
    const uint32_t offset = uint32_t(uint64_t(m_file.size()) - kMoviStart);
    std::vector<uint8_t> tag;
    putTag(tag, "00db");
    // Rows are multiples of 4 bytes, so the chunk length is even and needs no RIFF pad byte.
    put32(tag, uint32_t(frame));
    m_file.write(tag.data(), tag.size());
    verdilux::writeDibRows(m_file, bitmap, m_row);
    m_offsets.push_back(offset);
}

void CAviFile::close() {
    if (!isOpen()) return;
    try {
        if (!m_headers) writeHeaders();
        const uint32_t frame = frameBytes();
        // Measured before the index is appended, because idx1 follows the movi list and is not
        // part of it. Without frames this is 4, the tag alone.
        const uint32_t moviSize = uint32_t(uint64_t(m_file.size()) - kMoviStart);
        std::vector<uint8_t> idx;
        idx.reserve(8 + 16 * m_offsets.size());
        putTag(idx, "idx1");
        put32(idx, uint32_t(16 * m_offsets.size()));
        for (uint32_t offset : m_offsets) {
            putTag(idx, "00db");
            // Each frame is stored whole, so a player can start at any of them.
            put32(idx, kAviifKeyFrame);
            put32(idx, offset);
            put32(idx, frame);
        }
        m_file.write(idx.data(), idx.size());
        // Patched after the index is written, because the RIFF size includes it.
        patch32(m_file, kRiffSizeAt, uint32_t(m_file.size() - 8));
        patch32(m_file, kTotalFramesAt, uint32_t(m_offsets.size()));
        patch32(m_file, kStreamLengthAt, uint32_t(m_offsets.size()));
        patch32(m_file, kMoviSizeAt, moviSize);
        m_file.commit();
    } catch (...) {
        m_file.discard();
        throw;
    }
}

void CAviFile::discard() {
    m_file.discard();
    m_headers = false;
    m_offsets.clear();
}
