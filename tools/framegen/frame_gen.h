#pragma once
// Frame files for the simulated camera: N.dumm files in the stored frame
// form (four 32-bit numbers, then the pixels; no class name), each showing
// bright discs on a dark background. The level of every disc follows a known
// course over the files, in the order the shipped Fv/Fm protocol takes its
// frames: the dark frames first (the minimal fluorescence Fo; the protocol
// averages five of them into its Fo), then the maximal Fm of the saturating
// pulse, later files decaying back towards Fo. The simulated camera plays
// file 0, 1, ... in turn, so an analysis of a measurement replayed from them
// has known answers. A manifest lists the levels, and every disc's mask is
// written as a stored byte matrix.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace framegen {

struct TDisc {
    int32_t x = 0, y = 0, radius = 0;
    int32_t fo = 0, fm = 0;
};

struct TSettings {
    int32_t width = 512;
    int32_t height = 256;
    int32_t bits = 12;
    int32_t files = 6;
    int32_t discs = 4;
    int32_t background = 40;
    // files at the Fo level before the Fm file (fvfm.p's five dark frames)
    int32_t dark = 5;
};

// Limits the generator accepts (a frame file stays below 64 MiB).
constexpr int32_t kMaxSide = 4096;
constexpr int32_t kMaxFiles = 10000;
constexpr int32_t kMaxDiscs = 64;

// The discs of the settings: one row of equal discs across the frame,
// Fo and Fm rising from disc to disc within the pixel range.
std::vector<TDisc> layoutDiscs(const TSettings& s);
// The level of a disc in file k: Fo in the `dark` files before the Fm file,
// then Fm, then Fo + (Fm - Fo) / 2^(k - dark).
int32_t discLevel(const TSettings& s, const TDisc& d, int32_t file);
// The pixels of file k, row by row (little-endian 16-bit values).
std::vector<uint16_t> framePixels(const TSettings& s, const std::vector<TDisc>& discs, int32_t file);
// Writes 0.dumm ... (files - 1).dumm, disc<i>.mask and manifest.ini into
// the folder (created when missing). Raises Exception on bad settings or a
// failed write.
void generate(const TSettings& s, const std::string& folder);

}  // namespace framegen
