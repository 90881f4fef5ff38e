#include "experiment/sections/exp_avgkinetics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>

#include "base/logger.h"
#include "base/matrix.h"
#include "base/ordered_work.h"
#include "base/storage/storage.h"
#include "base/text.h"
#include "base/xml/xml_tree.h"
#include "experiment/frame_store.h"
#include "experiment/sections/exp_areas.h"
#include "experiment/sections/exp_frames.h"
#include "experiment/sections/exp_irframes.h"
#include "experiment/sections/exp_kinetics.h"

namespace verdilux {

namespace {
ko::Logger& avgKineticsChannel() {
    static ko::Logger log("TExpData");
    return log;
}

// FSDATA/ANALYSE/KINETICS, null when missing.
ko::TXmlNode* kineticsNode(ko::TXmlNode* root) {
    ko::TXmlNode* analyse = (*fsdataNode(root))["ANALYSE"];
    const int at = analyse->indexOf("KINETICS");
    return at < 0 ? nullptr : (*analyse)[at];
}

// Adds the value count times: one by one, as the pixels' own kinetics sum,
// while count stays within `bound`, else as one product.
void addRepeated(float& sum, float value, int64_t count, int64_t bound) {
    if (count <= 0) return;
    if (count > bound) {
        sum += value * float(count);
        return;
    }
    for (int64_t k = 0; k < count; ++k) sum += value;
}

// Adds value(x) for the columns first..last of a run, where a column left of
// 0 reads column 0 and one from `width` on reads column width - 1 (a run
// past the frame reads its edge pixels). Only the columns inside the frame
// are walked: a run reaching far past the frame (a damaged archive) costs
// no more than the frame's width, and no column count overflows.
template <class F>
void sumRun(float& sum, int32_t first, int32_t last, int32_t width, F&& value) {
    const int64_t a = first, b = last, w = width;
    if (a < 0) addRepeated(sum, value(0), std::min<int64_t>(b, -1) - a + 1, w);
    for (int64_t x = std::max<int64_t>(a, 0); x <= std::min<int64_t>(b, w - 1); ++x) sum += value(int32_t(x));
    if (b >= w) addRepeated(sum, value(width - 1), b - std::max<int64_t>(a, w) + 1, w);
}

// A frame's own size and the frames section's: a run's row is clamped into
// the section's rows, its columns past the section's width read its edge.
struct TFrameSize {
    int32_t width, height;          // of the frames summed
    int32_t areaWidth, areaHeight;  // of the section
};

// Sums every area's pixels of the K frames from frame `from` on into
// sums[j][from + k], each frame's sum over the area's pixels in the order
// of its runs, as the sum of the pixels' kinetics would; the pixels (stored
// values or corrected floats) are read as floats. The frames' sums run side
// by side: K independent additions keep the processor busy where one sum
// waits for its previous addition.
template <class T, int K>
void sumAreas(const TExpAreas& areas, const std::array<const T*, K>& pixels, TFrameSize s, int32_t from,
              std::vector<std::unique_ptr<ko::TFloatVector>>& sums) {
    for (int32_t j = 0; j < areas.count(); ++j) {
        std::array<float, K> sum{};
        areas.getArea(j)->forEachLine([&](int32_t row, int32_t first, int32_t last) {
            const int32_t y = std::clamp(row, 0, s.areaHeight - 1);
            if (y >= s.height) return;
            std::array<const T*, K> line;
            for (int k = 0; k < K; ++k) line[size_t(k)] = pixels[size_t(k)] + int64_t(y) * s.width;
            if (first >= 0 && last < s.areaWidth && last < s.width) {
                for (int32_t x = first; x <= last; ++x)
                    for (int k = 0; k < K; ++k) sum[size_t(k)] += float(line[size_t(k)][x]);
                return;
            }
            for (int k = 0; k < K; ++k)
                sumRun(sum[size_t(k)], first, last, s.areaWidth,
                       [&](int32_t cx) { return cx < s.width ? float(line[size_t(k)][cx]) : 0.0f; });
        });
        for (int k = 0; k < K; ++k) (*sums[size_t(j)])[from + k] = sum[size_t(k)];
    }
}

// The stored pixels of K frames of one size and pixel size summed side by
// side; false (nothing summed) where they are not.
template <int K>
bool sumStoredFrames(const TExpAreas& areas, const std::array<TFrameRef, K>& f, int32_t areaWidth,
                     int32_t areaHeight, int32_t from, std::vector<std::unique_ptr<ko::TFloatVector>>& sums) {
    if constexpr (std::endian::native != std::endian::little) return false;
    const int32_t bytes = f[0]->bytesPerPixel();
    for (const TFrameRef& r : f)
        if (r->bytesPerPixel() != bytes || r->width() != f[0]->width() || r->height() != f[0]->height()) return false;
    const TFrameSize size{f[0]->width(), f[0]->height(), areaWidth, areaHeight};
    auto typed = [&]<class T>(T*) {
        std::array<const T*, K> p;
        for (int k = 0; k < K; ++k) p[size_t(k)] = reinterpret_cast<const T*>(f[size_t(k)]->pixels());
        sumAreas<T, K>(areas, p, size, from, sums);
        return true;
    };
    switch (bytes) {
        case 1: return typed(static_cast<uint8_t*>(nullptr));
        case 2: return typed(static_cast<uint16_t*>(nullptr));
        case 4: return typed(static_cast<uint32_t*>(nullptr));
        default: return false;  // the chain's own reading of such pixels
    }
}

// Frames summed side by side on a lane, where their stored bytes together
// stay within kGroupBytes.
constexpr int32_t kSideBySide = 8;
constexpr int64_t kGroupBytes = int64_t(4) << 20;

std::vector<std::unique_ptr<ko::TFloatVector>> zeroVectors(int32_t count, int32_t length) {
    std::vector<std::unique_ptr<ko::TFloatVector>> v;
    for (int32_t j = 0; j < count; ++j) {
        v.push_back(std::make_unique<ko::TFloatVector>());
        v.back()->resize(length);
    }
    return v;
}
}  // namespace

TExpAvgKinetics::TExpAvgKinetics(TAttrChanged* changed, TExpKinetics* kinetics, TExpIrKinetics* irKinetics,
                                 TExpAreas* areas)
    : TExpBase(changed), m_kineticsSection(kinetics), m_irKinetics(irKinetics), m_areas(areas) {}

TExpAvgKinetics::~TExpAvgKinetics() { clear(); }

void TExpAvgKinetics::clear() {
    m_kinetics.clear();
    m_thermalFrom = 0;
}

std::string TExpAvgKinetics::getName(int32_t i) const {
    const int32_t areas = m_areas->count();
    if (i >= 0 && i < areas) return m_areas->getName(i);
    // the thermal vectors follow the fluorescence ones, area by area
    if (i >= areas && i - areas < areas) return m_areas->getName(i - areas);
    return std::string();
}

const ko::TTimeVector& TExpAvgKinetics::getTimes() const {
    if (m_kineticsSection->getTimes().count() > 0) return m_kineticsSection->getTimes();
    return m_irKinetics->getTimes();
}

const ko::TTimeVector& TExpAvgKinetics::getTimes(int32_t i) const {
    if (i >= m_thermalFrom) return m_irKinetics->getTimes();
    return m_kineticsSection->getTimes();
}

bool TExpAvgKinetics::readStored(ko::TStorage* storage, ko::TXmlNode* kinetics) {
    // one value per frame entry, of the thermal frames when there are no others
    const int32_t length = m_kineticsSection->count() > 0 ? m_kineticsSection->count() : m_irKinetics->count();
    std::string name;
    try {
        for (int i = 0; i < kinetics->count(); ++i) {
            name = (*kinetics)[i]->attributes()["file"]->asString();
            ko::iptr<ko::TStream> s = storage->open(name, "r");
            std::unique_ptr<ko::TBase> object(ko::TStream::createObject(*s));
            auto* v = dynamic_cast<ko::TFloatVector*>(object.get());
            if (!v)
                throw Exception(types::format("holds a %s", object ? ko::TBase::shortClassName(object.get()).c_str()
                                                                    : "nothing"));
            if (v->count() != length)
                throw Exception(types::format("holds %d values for %d frames", v->count(), length));
            object.release();
            m_kinetics.emplace_back(v);
        }
    } catch (const std::exception& e) {
        avgKineticsChannel().error("TExpAvgKinetics::loadFrom -> %s: %s, computed anew", name.c_str(), e.what());
        clear();
        return false;
    }
    m_thermalFrom = m_kineticsSection->count() > 0 ? count() : 0;
    return true;
}

void TExpAvgKinetics::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    clear();
    ko::TXmlNode* kinetics = kineticsNode(root);
    if (!storage || !kinetics || kinetics->count() != m_areas->count() || !readStored(storage, kinetics)) compute();
}

void TExpAvgKinetics::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* kinetics = kineticsNode(root);
    if (!kinetics) {
        kinetics = new ko::TXmlNode("KINETICS");
        (*fsdataNode(root))["ANALYSE"]->add(kinetics);
    }
    kinetics->clear();
    for (int32_t i = 0; i < count(); ++i) {
        const std::string name = types::format("/result/avgkin%d.vct", i);
        {
            ko::iptr<ko::TStream> s = storage->open(name, "w");
            ko::TStream::saveObject(*s, *m_kinetics[size_t(i)]);
            s->close();
        }
        auto* node = new ko::TXmlNode("KINETIC");
        node->attributes().add(new ko::TXmlAttr("file", name));
        kinetics->add(node);
    }
}

void TExpAvgKinetics::compute() {
    clear();
    TWorkScope progress(work(), acPROGRESS, "Create Avg Kinetics");
    stepWork(0);
    // Progress counts frames: every frame is read once and all areas are
    // summed from it, rather than every pixel's kinetic walking all frames.
    const int64_t total = m_areas->count() > 0 ? int64_t(m_kineticsSection->count()) + m_irKinetics->count() : 0;
    int64_t done = 0;
    int32_t reported = 0;
    fluorescencePass(done, total, reported);
    m_thermalFrom = count();
    thermalPass(done, total, reported);
    progress.end(0);
    setModified(true);
}

// The sums run in single precision over each area's pixels in run order,
// as the sum of the pixels' kinetics would: the results are the same.
// The sums of every area's pixels become means and join the kinetics.
void TExpAvgKinetics::appendMeans(std::vector<std::unique_ptr<ko::TFloatVector>>& sums) {
    for (size_t j = 0; j < sums.size(); ++j) {
        const int32_t pixels = m_areas->getPixelCount(int32_t(j));
        for (float& x : sums[j]->items()) x = pixels != 0 ? x / float(pixels) : 0.0f;
        m_kinetics.push_back(std::move(sums[j]));
    }
}

void TExpAvgKinetics::fluorescencePass(int64_t& done, int64_t total, int32_t& reported) {
    const int32_t areas = m_areas->count();
    const int32_t n = m_kineticsSection->count();
    if (areas == 0 || n == 0) return;
    TExpFrames* frames = m_kineticsSection->frames();
    // a pixel outside the frames reads the nearest edge pixel
    const int32_t width = frames->width, height = frames->height;
    auto vectors = zeroVectors(areas, n);
    if (width <= 0 || height <= 0) {
        // frames without pixels: every kinetic is zeros
        done += n;
        for (auto& v : vectors) m_kinetics.push_back(std::move(v));
        return;
    }
    // Each frame's sums depend on that frame alone: frames are summed on
    // several threads at once, each sum in the same order as ever, and the
    // progress follows the frames in order on this thread.
    ko::TOrderedWork w;
    // Every lane holds a corrected frame and the stored frames it reads: a
    // group of them where their bytes stay small, and as many lanes beyond
    // the first as the frame budget leaves room for beside the frames it
    // holds (after a long measurement none, and one lane sums).
    const int64_t pixels = int64_t(width) * height;
    const int64_t frameBytes = pixels * std::max(frames->bytesPerPixel, 1);
    const bool grouped = frameBytes * kSideBySide <= kGroupBytes;
    w.count = grouped ? (n + kSideBySide - 1) / kSideBySide : n;
    const int64_t laneBytes = pixels * int64_t(sizeof(float)) + frameBytes * (grouped ? kSideBySide : 1);
    w.lanes = 1 + int32_t(std::min<int64_t>(ko::orderedLanes(w) - 1, frames->store().spare() / laneBytes));
    w.window = w.count;  // nothing held per item: the lanes never wait for this thread
    // Frames no correction changes are summed from their stored pixels,
    // several side by side; a frame that needs correcting from its
    // corrected copy, one per lane.
    std::vector<ko::TFloatMatrix> corrected(static_cast<size_t>(w.lanes));
    TFrameChain& chain = frames->chain();
    auto sumFrame = [&](int32_t i, int32_t lane) {
        if (chain.passesRaw(i) && sumStoredFrames<1>(*m_areas, {frames->rawFrame(i)}, width, height, i, vectors))
            return;
        ko::TFloatMatrix& m = corrected[size_t(lane)];
        frames->getCorrectedFrame(i, m);
        sumAreas<float, 1>(*m_areas, {m.elements()}, TFrameSize{m.width(), m.height(), width, height}, i, vectors);
    };
    // A group whose frames cannot all be read this way (or at all) is
    // summed frame by frame.
    auto sumGroup = [&](int32_t from) {
        std::array<TFrameRef, kSideBySide> f;
        try {
            for (int32_t k = 0; k < kSideBySide; ++k) {
                if (!chain.passesRaw(from + k)) return false;
                f[size_t(k)] = frames->rawFrame(from + k);
            }
        } catch (...) {
            return false;
        }
        return sumStoredFrames<kSideBySide>(*m_areas, f, width, height, from, vectors);
    };
    // Items are groups of frames where they fit beside the others in the
    // budget, single frames otherwise. The progress still goes frame by
    // frame: a frame that fails is held with its item until the item is
    // reported, after the frames before it.
    const int32_t group = grouped ? kSideBySide : 1;
    std::vector<int32_t> summed(static_cast<size_t>(w.count));
    std::vector<std::exception_ptr> failure(static_cast<size_t>(w.count));
    w.work = [&](int32_t item, int32_t, int32_t lane) {
        const int32_t from = item * group, to = std::min(n, from + group);
        if (to - from == kSideBySide && sumGroup(from)) {
            summed[size_t(item)] = kSideBySide;
            return;
        }
        for (int32_t i = from; i < to; ++i) {
            try {
                sumFrame(i, lane);
            } catch (...) {
                failure[size_t(item)] = std::current_exception();
                return;
            }
            ++summed[size_t(item)];
        }
    };
    w.finishOnLanes = true;  // nothing to finish: the lanes go on at once
    w.report = [&](int32_t item) {
        for (int32_t k = 0; k < summed[size_t(item)]; ++k) {
            ++done;
            const int32_t percent = int32_t(done * 100 / total);
            if (percent != reported) stepWork(reported = percent);
        }
        if (failure[size_t(item)]) std::rethrow_exception(failure[size_t(item)]);
    };
    ko::runOrdered(w);
    appendMeans(vectors);
}

void TExpAvgKinetics::thermalPass(int64_t& done, int64_t total, int32_t& reported) {
    const int32_t areas = m_areas->count();
    const int32_t n = m_irKinetics->count();
    if (areas == 0 || n == 0) return;
    const TExpIrFrames* frames = m_irKinetics->frames();
    auto vectors = zeroVectors(areas, n);
    for (int32_t i = 0; i < n; ++i) {
        const ko::TFrameData& f = frames->frame(i);
        for (int32_t j = 0; j < areas; ++j) {
            float sum = 0.0f;
            // a frame without pixels reads one value everywhere
            const int32_t width = std::max(f.width(), 1);
            m_areas->getArea(j)->forEachLine([&](int32_t row, int32_t first, int32_t last) {
                sumRun(sum, first, last, width, [&](int32_t x) { return frames->temperatureAt(f, x, row); });
            });
            (*vectors[size_t(j)])[i] = sum;
        }
        ++done;
        const int32_t percent = int32_t(done * 100 / total);
        if (percent != reported) stepWork(reported = percent);
    }
    appendMeans(vectors);
}

}  // namespace verdilux
