#include "processing/image_export.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "base/exception.h"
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

// Only plain data between setjmp and the jump: the rows are prepared before.
bool writePng(std::string& out, std::string& error, int32_t w, int32_t h, png_bytep* rows) {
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
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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

bool writeJpeg(unsigned char** buffer, unsigned long* size, JpegError& err, const TBitmap24& b, int quality) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = JDIMENSION(b.width);
    cinfo.image_height = JDIMENSION(b.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;  // the bitmap's byte order
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(&b.at(0, int32_t(cinfo.next_scanline))));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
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
    if (!frameIsReadable(frame))
        throw Exception(types::format("encodeFramePng -> a frame of %dx%d with %d bytes per pixel", frame.width(),
                                      frame.height(), frame.bytesPerPixel()));
    const int32_t w = frame.width(), h = frame.height(), bytes = frame.bytesPerPixel();
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = frame.getRow(y);
        uint8_t* out = pixels.data() + size_t(y) * size_t(w) * 3;
        rows[size_t(y)] = out;
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = pixelValue(in, x, bytes);
            const uint8_t r = uint8_t(v >> 11), g = uint8_t((v >> 5) & 0x3F), b = uint8_t(v & 0x1F);
            out[3 * x] = uint8_t(r << 3 | r >> 2);
            out[3 * x + 1] = uint8_t(g << 2 | g >> 4);
            out[3 * x + 2] = uint8_t(b << 3 | b >> 2);
        }
    }
    std::string png, error;
    if (!writePng(png, error, w, h, rows.data())) throw Exception("encodeFramePng -> " + error);
    return png;
}

std::string encodeJpeg(const TBitmap24& bitmap, int quality) {
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height))
        throw Exception(types::format("encodeJpeg -> no picture (%dx%d)", bitmap.width, bitmap.height));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    JpegError err{};
    const bool ok = writeJpeg(&buffer, &size, err, bitmap, quality);
    std::string out = ok && buffer ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
    std::free(buffer);
    if (!ok) throw Exception(std::string("encodeJpeg -> ") + err.message);
    return out;
}

std::vector<ko::RGB_PIXEL> colorTable(const ko::TPalette& palette) {
    std::vector<ko::RGB_PIXEL> table(kColors);
    const int32_t n = palette.count();
    for (int32_t k = 0; k < kColors; ++k) table[size_t(k)] = n > 0 ? palette.getColor(k < n ? k : n - 1) : ko::RGB_PIXEL();
    return table;
}

void renderFrame(const ko::TFrameData& frame, const std::vector<ko::RGB_PIXEL>& table, TBitmap24& bitmap) {
    if (!frameIsReadable(frame))
        throw Exception(types::format("renderFrame -> a frame of %dx%d with %d bytes per pixel", frame.width(),
                                      frame.height(), frame.bytesPerPixel()));
    if (table.empty()) throw Exception("renderFrame -> no colours");
    const uint16_t last = uint16_t(table.size() - 1 < 0xFFFF ? table.size() - 1 : 0xFFFF);
    bitmap.setSize(frame.width(), frame.height());
    for (int32_t y = 0; y < frame.height(); ++y) {
        const uint8_t* in = frame.getRow(y);
        ko::RGB_PIXEL* out = &bitmap.at(0, y);
        for (int32_t x = 0; x < frame.width(); ++x) {
            const uint16_t v = pixelValue(in, x, frame.bytesPerPixel());
            out[x] = table[v > last ? last : v];
        }
    }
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
            const int32_t index = max == min ? 0 : int32_t((v - min) * 4095 / (max - min));
            out[x] = table[size_t(index < 0 ? 0 : index > 4095 ? 4095 : index)];
        }
    }
    return true;
}

}  // namespace verdilux
