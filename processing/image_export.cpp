#include "processing/image_export.h"

#include <cmath>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "base/exception.h"
#include "base/loaded_library.h"
#include "base/text.h"
#include "numerix/num_cmd.h"

namespace verdilux {

namespace {

constexpr int32_t kColors = 4096;  // the colour tables of the false-colour images

uint16_t pixelValue(const uint8_t* row, int32_t x, int32_t bytes) {
    switch (bytes) {
        case 1: return row[x];
        case 2: return uint16_t(row[2 * x] | row[2 * x + 1] << 8);
        default: {
            uint32_t v;
            std::memcpy(&v, row + 4 * size_t(x), 4);
            return v > 0xFFFF ? 0xFFFF : uint16_t(v);
        }
    }
}

// put(x, value) for every pixel of a row, one loop per pixel width so the
// compiler sees a plain loop.
template <class Put>
void forEachPixel(const uint8_t* in, int32_t w, int32_t bytes, Put put) {
    switch (bytes) {
        case 1:
            for (int32_t x = 0; x < w; ++x) put(x, pixelValue(in, x, 1));
            break;
        case 2:
            for (int32_t x = 0; x < w; ++x) put(x, pixelValue(in, x, 2));
            break;
        default:
            for (int32_t x = 0; x < w; ++x) put(x, pixelValue(in, x, 4));
            break;
    }
}

// One row of a frame as the PNG's RGB565 samples (see the header).
void pngRow(const ko::TFrameData& frame, int32_t y, uint8_t* out) {
    const uint8_t* in = frame.getRow(y);
    auto put = [out](int32_t x, uint16_t v) {
        const uint8_t r = uint8_t(v >> 11), g = uint8_t((v >> 5) & 0x3F), b = uint8_t(v & 0x1F);
        out[3 * x] = uint8_t(r << 3 | r >> 2);
        out[3 * x + 1] = uint8_t(g << 2 | g >> 4);
        out[3 * x + 2] = uint8_t(b << 3 | b >> 2);
    };
    forEachPixel(in, frame.width(), frame.bytesPerPixel(), put);
}

// One row of a frame in false colour: value v takes table entry v, values
// above `last` the entry `last`.
void colourRow(const ko::TFrameData& frame, int32_t y, const ko::RGB_PIXEL* table, uint16_t last,
               ko::RGB_PIXEL* out) {
    const uint8_t* in = frame.getRow(y);
    auto put = [&](int32_t x, uint16_t v) { out[x] = table[v > last ? last : v]; };
    forEachPixel(in, frame.width(), frame.bytesPerPixel(), put);
}

void requireReadable(const ko::TFrameData& frame, const char* who) {
    if (!frameIsReadable(frame))
        throw Exception(types::format("%s -> a frame of %dx%d with %d bytes per pixel", who, frame.width(),
                                      frame.height(), frame.bytesPerPixel()));
}

uint16_t lastColour(const std::vector<ko::RGB_PIXEL>& table) {
    if (table.empty()) throw Exception("renderFrame -> no colours");
    return uint16_t(table.size() - 1 < 0xFFFF ? table.size() - 1 : 0xFFFF);
}

// libpng reports errors by a long jump back to the encoder.
void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = message ? message : "unknown error";
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void pngFlush(png_structp) {}

// Only plain data between setjmp and the jump: `rowAt(y)` gives row y of
// the picture, ready for the encoder, and owns nothing the jump could skip.
template <class Rows>
bool writePng(std::string& out, std::string& error, int32_t w, int32_t h, Rows& rowAt) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
    if (!png) {
        error = "no encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (error.empty()) error = "no encoder";
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < h; ++y) png_write_row(png, rowAt(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// libjpeg's functions, loaded when the first JPEG picture is written:
// linked in, the library would be mapped and relocated at every start of
// every program that exports, also where none writes a JPEG picture.
#define VX_JPEG_FUNCTIONS(F) \
    F(jpeg_std_error)        \
    F(jpeg_CreateCompress)   \
    F(jpeg_set_defaults)     \
    F(jpeg_set_quality)      \
    F(jpeg_start_compress)   \
    F(jpeg_write_scanlines)  \
    F(jpeg_finish_compress)  \
    F(jpeg_destroy_compress)

struct TJpeg {
#define VX_JPEG_MEMBER(name) decltype(&::name) name = nullptr;
    VX_JPEG_FUNCTIONS(VX_JPEG_MEMBER)
#undef VX_JPEG_MEMBER
};

// The library of the ABI the headers describe.
#if JPEG_LIB_VERSION >= 90
constexpr const char* kJpegLibrary = "libjpeg.so.9";
#elif JPEG_LIB_VERSION >= 80
constexpr const char* kJpegLibrary = "libjpeg.so.8";
#elif JPEG_LIB_VERSION >= 70
constexpr const char* kJpegLibrary = "libjpeg.so.7";
#else
constexpr const char* kJpegLibrary = "libjpeg.so.62";
#endif

TJpeg loadJpeg() {
    static const ko::TLoadedLibrary library(kJpegLibrary);
    TJpeg j;
#define VX_JPEG_FIND(name) library.find(#name, j.name);
    VX_JPEG_FUNCTIONS(VX_JPEG_FIND)
#undef VX_JPEG_FIND
    return j;
}

// Throws Exception "libjpeg.so.62 -> cannot load: ..." where the library
// cannot be loaded; a later call tries again.
const TJpeg& jpegLib() {
    static const TJpeg functions = loadJpeg();
    return functions;
}

struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
void jpegError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    cinfo->err->format_message(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// The encoder writes straight into a string, which keeps its capacity for
// the next picture.
struct StringDestination {
    jpeg_destination_mgr base;
    std::string* out;
};

// Makes `size` bytes of the string the encoder's buffer from `used` on. A
// string that cannot grow ends the encoding through the error handler, out
// of every C++ frame.
void giveBuffer(j_compress_ptr cinfo, size_t used, size_t size) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    bool grown = true;
    try {
        d->out->resize(size);
    } catch (...) {
        grown = false;
    }
    if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    d->base.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data()) + used;
    d->base.free_in_buffer = size - used;
}
void destinationInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    giveBuffer(cinfo, 0, d->out->capacity() > 65536 ? d->out->capacity() : 65536);
}
// Called with the whole buffer full.
boolean destinationFull(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    const size_t used = d->out->size();
    giveBuffer(cinfo, used, 2 * used);
    return TRUE;
}
void destinationTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->base.free_in_buffer);
}

// Only plain data between setjmp and the jump (see writePng). `rowAt(y)`
// gives row y as blue, green, red.
template <class Rows>
bool writeJpeg(std::string& out, JpegError& err, int32_t w, int32_t h, int quality, Rows& rowAt) {
    // loaded before the jump's set-up: a library that cannot be loaded
    // throws through C++ frames only
    const TJpeg& jpeg = jpegLib();
    jpeg_compress_struct cinfo;
    StringDestination dest{};
    dest.base.init_destination = destinationInit;
    dest.base.empty_output_buffer = destinationFull;
    dest.base.term_destination = destinationTerm;
    dest.out = &out;
    cinfo.err = jpeg.jpeg_std_error(&err.base);
    err.base.error_exit = jpegError;
    if (setjmp(err.jump)) {
        jpeg.jpeg_destroy_compress(&cinfo);
        return false;
    }
    // jpeg_create_compress, with the version and size the headers give
    jpeg.jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    cinfo.dest = &dest.base;
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;  // the bitmap's byte order
    jpeg.jpeg_set_defaults(&cinfo);
    jpeg.jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg.jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(rowAt(int32_t(cinfo.next_scanline))));
        jpeg.jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg.jpeg_finish_compress(&cinfo);
    jpeg.jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

void TAnalyseExport::setRange(const std::string& name, float min, float max) { ranges[name] = TRange{min, max}; }

bool TAnalyseExport::getRange(const std::string& name, float& min, float& max) const {
    const auto it = ranges.find(name);
    if (it == ranges.end()) return false;
    min = it->second.min;
    max = it->second.max;
    return true;
}

std::string frameFileName(int32_t index) { return types::format("%04d", int(index)); }

std::string exportMemberName(const std::string& pictureName) { return ko::toNumerixName(pictureName); }

bool frameIsReadable(const ko::TFrameData& frame) {
    const int32_t b = frame.bytesPerPixel();
    return (b == 1 || b == 2 || b == 4) && frame.width() > 0 && frame.height() > 0;
}

std::string encodeFramePng(const ko::TFrameData& frame) {
    std::string png;
    TFrameEncoder().png(frame, png);
    return png;
}

void TFrameEncoder::png(const ko::TFrameData& frame, std::string& out) {
    requireReadable(frame, "encodeFramePng");
    m_row.resize(size_t(frame.width()) * 3);
    auto rowAt = [&](int32_t y) {
        pngRow(frame, y, m_row.data());
        return m_row.data();
    };
    out.clear();
    std::string error;
    if (!writePng(out, error, frame.width(), frame.height(), rowAt)) throw Exception("encodeFramePng -> " + error);
}

void TFrameEncoder::jpeg(const ko::TFrameData& frame, const std::vector<ko::RGB_PIXEL>& table, std::string& out,
                         int quality) {
    requireReadable(frame, "renderFrame");
    const uint16_t last = lastColour(table);
    m_pixels.resize(size_t(frame.width()));
    auto rowAt = [&](int32_t y) {
        colourRow(frame, y, table.data(), last, m_pixels.data());
        return m_pixels.data();
    };
    JpegError err{};
    if (!writeJpeg(out, err, frame.width(), frame.height(), quality, rowAt))
        throw Exception(std::string("encodeJpeg -> ") + err.message);
}

std::string encodeJpeg(const TBitmap24& bitmap, int quality) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
        throw Exception(types::format("encodeJpeg -> no picture (%dx%d)", bitmap.width, bitmap.height));
    auto rowAt = [&](int32_t y) { return &bitmap.at(0, y); };
    std::string out;
    JpegError err{};
    if (!writeJpeg(out, err, bitmap.width, bitmap.height, quality, rowAt))
        throw Exception(std::string("encodeJpeg -> ") + err.message);
    return out;
}

std::vector<ko::RGB_PIXEL> colorTable(const ko::TPalette& palette) {
    std::vector<ko::RGB_PIXEL> table(kColors);
    const int32_t n = palette.count();
    for (int32_t k = 0; k < kColors; ++k) table[size_t(k)] = n > 0 ? palette.getColor(k < n ? k : n - 1) : ko::RGB_PIXEL();
    return table;
}

void renderFrame(const ko::TFrameData& frame, const std::vector<ko::RGB_PIXEL>& table, TBitmap24& bitmap) {
    requireReadable(frame, "renderFrame");
    const uint16_t last = lastColour(table);
    bitmap.setSize(frame.width(), frame.height());
    for (int32_t y = 0; y < frame.height(); ++y) colourRow(frame, y, table.data(), last, &bitmap.at(0, y));
}

bool renderPicture(const ko::TFloatMatrix& picture, const ko::TIntMatrix& labels, float min, float max,
                   const std::vector<ko::RGB_PIXEL>& table, TBitmap24& bitmap) {
    if (picture.count() <= 0 || labels.width() != picture.width() || labels.height() != picture.height() ||
        table.size() < size_t(kColors))
        return false;
    bitmap.setSize(picture.width(), picture.height());
    for (int32_t y = 0; y < picture.height(); ++y) {
        const float* in = picture.getRow(y);
        const int32_t* label = labels.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < picture.width(); ++x) {
            if (label[x] < 1) {
                out[x] = ko::RGB_PIXEL();
                continue;
            }
            float v = in[x];
            if (!(v >= min)) v = min;
            if (v > max) v = max;
            // a range near the floats' limits overflows the float quotient:
            // it is formed in double then; an infinite end leaves none
            const float t = max == min ? 0.0f : (v - min) * 4095 / (max - min);
            const double q = std::isfinite(t) ? double(t) : (double(v) - min) * 4095 / (double(max) - min);
            const int32_t index = !(q > 0) ? 0 : q >= 4095 ? 4095 : int32_t(q);
            out[x] = table[size_t(index)];
        }
    }
    return true;
}

}  // namespace verdilux
