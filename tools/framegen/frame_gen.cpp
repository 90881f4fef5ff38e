/*
 * Turns one set of settings into frame files, disc masks and a manifest that agree with each
 * other. generate checks the settings, takes the disc list from layoutDiscs once and uses it for
 * the frames, masks and manifest alike. discLevel is the one source of a disc's brightness and
 * inside the one test of its outline, so a change to either reaches all the outputs that depend on
 * it. The helpers rely on the limits generate has checked.
 */
#include "tools/framegen/frame_gen.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/exception.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/text.h"

namespace framegen {

// Needs at least one disc, since the cell width divides by the count. The default settings give
// cell 128 and radius 48, with centres at x = 64, 192, 320 and 448.
std::vector<TDisc> layoutDiscs(const TSettings& s) {
    std::vector<TDisc> discs;
    const int32_t full = (1 << s.bits) - 1;
    const int32_t cell = s.width / s.discs;
    const int32_t radius = std::max(1, std::min(cell, s.height) * 3 / 8);
    for (int32_t i = 0; i < s.discs; ++i) {
        TDisc d;
        d.x = cell * i + cell / 2;
        d.y = s.height / 2;
        d.radius = radius;
        // Fo rising towards a fifth of the range, Fv/Fm from 0.5 to 0.8: Fm
        // stays below full scale
        d.fo = s.background + (full / 5 - s.background) * (i + 1) / (s.discs + 1);
        // A single disc takes 0.5, which also avoids a division by zero. The last of the default
        // four has Fo 40 + 779 * 4 / 5 = 663 and ratio 0.8, so Fm is 3315.
        const double fvfm = 0.5 + 0.3 * (s.discs > 1 ? double(i) / (s.discs - 1) : 0.0);
        d.fm = std::min(full, int32_t(std::lround(d.fo / (1.0 - fvfm))));
        discs.push_back(d);
    }
    return discs;
}

int32_t discLevel(const TSettings& s, const TDisc& d, int32_t file) {
    if (file < s.dark) return d.fo;
    // With Fo 195, Fm 390 and five dark files, file 5 gives 390, file 6 gives 195 + 98 = 293 and
    // file 7 gives 244. A floating divisor lets very late files settle at Fo, where an integer
    // shift would overflow.
    return d.fo + int32_t(std::lround(double(d.fm - d.fo) / std::ldexp(1.0, file - s.dark)));
}

namespace {
bool inside(const TDisc& d, int32_t x, int32_t y) {
    const int64_t dx = x - d.x, dy = y - d.y;
    return dx * dx + dy * dy <= int64_t(d.radius) * d.radius;
}
}  // namespace

std::vector<uint16_t> framePixels(const TSettings& s, const std::vector<TDisc>& discs, int32_t file) {
    std::vector<uint16_t> pixels(size_t(s.width) * size_t(s.height), uint16_t(s.background));
    for (const TDisc& d : discs) {
        const uint16_t level = uint16_t(discLevel(s, d, file));
        // Clipped to the frame: the radius is at least 1 even in a cell one pixel wide, where the
        // first disc would start at x = -1.
        for (int32_t y = std::max(0, d.y - d.radius); y <= std::min(s.height - 1, d.y + d.radius); ++y)
            for (int32_t x = std::max(0, d.x - d.radius); x <= std::min(s.width - 1, d.x + d.radius); ++x)
                if (inside(d, x, y)) pixels[size_t(y) * size_t(s.width) + size_t(x)] = level;
    }
    return pixels;
}

void generate(const TSettings& s, const std::string& folder) {
    // The settings are checked before makeDirs, so refused ones create no folder. The bits check
    // must precede the background check, which shifts by s.bits.
    if (s.width < 1 || s.height < 1 || s.width > kMaxSide || s.height > kMaxSide)
        throw Exception(types::format("framegen -> frame size %dx%d outside 1..%d", s.width, s.height, kMaxSide));
    if (s.bits < 8 || s.bits > 16) throw Exception(types::format("framegen -> %d bits: 8 to 16 are possible", s.bits));
    if (s.files < 1 || s.files > kMaxFiles) throw Exception(types::format("framegen -> %d files: 1 to %d", s.files, kMaxFiles));
    if (s.discs < 1 || s.discs > kMaxDiscs || s.discs > s.width)
        throw Exception(types::format("framegen -> %d discs: 1 to %d", s.discs, kMaxDiscs));
    if (s.dark < 0 || s.dark > kMaxFiles) throw Exception(types::format("framegen -> %d dark files: 0 to %d", s.dark, kMaxFiles));
    if (s.background < 0 || s.background >= (1 << s.bits) / 8)
        throw Exception(types::format("framegen -> background %d: below an eighth of the range", s.background));
    if (!ko::makeDirs(folder))
        throw Exception(types::format("framegen -> the folder '%s' cannot be made: %s", folder.c_str(),
                                      std::strerror(errno)));

    const std::vector<TDisc> discs = layoutDiscs(s);
    for (int32_t k = 0; k < s.files; ++k) {
        ko::TFrameData frame(s.width, s.height, s.bits, 2);
        const std::vector<uint16_t> pixels = framePixels(s, discs, k);
        uint8_t* p = frame.pixels();
        for (size_t i = 0; i < pixels.size(); ++i) {
            p[2 * i] = uint8_t(pixels[i] & 0xff);
            p[2 * i + 1] = uint8_t(pixels[i] >> 8);
        }
        // the bare stored frame, as frame members of an archive hold it
        ko::TMStream out;
        frame.save(out);
        ko::writeFileSafely(folder + "/" + std::to_string(k) + ".dumm", out.toBytes());
    }
    std::string manifest = types::format(
        "; frame files of the simulated camera: file k shows every disc at its level k\n"
        "[frames]\nfiles=%d\nwidth=%d\nheight=%d\nbits=%d\nbackground=%d\ndiscs=%d\ndark=%d\n",
        s.files, s.width, s.height, s.bits, s.background, s.discs, s.dark);
    for (size_t i = 0; i < discs.size(); ++i) {
        const TDisc& d = discs[i];
        ko::TByteMatrix mask(s.width, s.height);
        mask.fill(0);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                if (inside(d, x, y)) mask.set(x, y, 1);
        const std::string maskName = "disc" + std::to_string(i) + ".mask";
        {
            ko::TMStream out;
            ko::TStream::saveObject(out, mask);
            ko::writeFileSafely(folder + "/" + maskName, out.toBytes());
        }
        std::string levels;
        for (int32_t k = 0; k < s.files; ++k) levels += (k ? "," : "") + std::to_string(discLevel(s, d, k));
        // fvfm is taken from the rounded levels, as an analysis of the files would find it: Fo 351
        // would need an Fm of 877.5 to give exactly 0.6.
        manifest += types::format("[disc%d]\nx=%d\ny=%d\nradius=%d\nfo=%d\nfm=%d\nfvfm=%.6f\nmask=%s\nlevels=%s\n",
                                  int(i), d.x, d.y, d.radius, d.fo, d.fm, double(d.fm - d.fo) / d.fm,
                                  maskName.c_str(), levels.c_str());
    }
    ko::writeFileSafely(folder + "/manifest.ini", manifest);
}

}  // namespace framegen
