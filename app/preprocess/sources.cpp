/*
 * Presents the fluorescence frames, thermal frames and result pictures of one experiment document
 * through the common TSource interface, so that callers need not know which kind they read. The
 * sources hold only a reference to the document and read from it on demand, so it must outlive the
 * list that makeSources returns. Two further functions answer questions about the document itself:
 * the resolution that belongs to a source, and the frame nearest to a named check point.
 */
#include "app/preprocess/sources.h"

#include <functional>

#include "experiment/exp_data.h"

namespace verdilux {

namespace {

// Turns a getter that fills a vector by reference into an expression; each call starts from a
// fresh vector, so nothing of an earlier read can remain in the result.
ko::TFloatVector kineticOf(const std::function<void(ko::TFloatVector&)>& read) {
    ko::TFloatVector v;
    read(v);
    return v;
}

void toFloats(const ko::TFloatVector& v, std::vector<float>& out) {
    out.clear();
    for (int32_t i = 0; i < v.count(); ++i) out.push_back(v[i]);
}

class TOvuSource : public TSource {
public:
    explicit TOvuSource(TExpData& doc) : m_doc(doc) {
        name = "Measuring";
        hasFrames = true;
        integerData = true;
        fullScale = 4096;
    }
    void getFrame(int32_t index, ko::TFloatMatrix& frame) override { m_doc.Frames.getCorrectedFrame(index, frame); }
    // Goes through this class's own getFrame, so a frame found by time gets the same correction as
    // one read by index.
    void getFrameAt(ko::TIME t, ko::TFloatMatrix& frame) override { getFrame(m_doc.Frames.findNearestFrame(t), frame); }
    void getKinetic(int32_t x, int32_t y, std::vector<float>& values) override {
        toFloats(kineticOf([&](ko::TFloatVector& v) { m_doc.Kinetics.getKinetic(x, y, v); }), values);
    }
    int32_t count() override { return m_doc.Frames.count(); }
    ko::TTimeVector times() override { return m_doc.Frames.getTimes(); }
    ko::TIME time(int32_t index) override { return m_doc.Frames.getTimes().at(index); }

private:
    TExpData& m_doc;
};

class TQuantoSource : public TSource {
public:
    explicit TQuantoSource(TExpData& doc) : m_doc(doc) {
        name = "Quanto";
        hasFrames = true;
        integerData = true;
        fullScale = 16384;
        thermal = true;
    }
    void getFrame(int32_t index, ko::TFloatMatrix& frame) override { m_doc.IrFrames.getFrame(index, frame); }
    void getFrameAt(ko::TIME t, ko::TFloatMatrix& frame) override { getFrame(m_doc.IrFrames.findNearestFrame(t), frame); }
    void getKinetic(int32_t x, int32_t y, std::vector<float>& values) override {
        toFloats(kineticOf([&](ko::TFloatVector& v) { m_doc.IrFrames.getKinetic(x, y, v); }), values);
    }
    int32_t count() override { return m_doc.IrFrames.count(); }
    ko::TTimeVector times() override { return m_doc.IrFrames.getTimes(); }
    ko::TIME time(int32_t index) override { return m_doc.IrFrames.getTimes().at(index); }

private:
    TExpData& m_doc;
};

// A picture is a single matrix without a time axis: count is 1 but times is empty, so the times
// must not be indexed by count. hasFrames stays false and fullScale 0.
class TNumerixSource : public TSource {
public:
    TNumerixSource(TExpData& doc, const std::string& picture, int32_t index) : m_doc(doc) {
        name = picture;
        pictureIndex = index;
    }
    void getFrame(int32_t, ko::TFloatMatrix& frame) override { m_doc.Pictures.getMatrix(pictureIndex, frame); }
    // Leaves the caller's matrix as it was; getKinetic likewise does not clear the vector it is
    // given.
    void getFrameAt(ko::TIME, ko::TFloatMatrix&) override {}
    void getKinetic(int32_t, int32_t, std::vector<float>&) override {}
    int32_t count() override { return 1; }
    ko::TTimeVector times() override { return {}; }
    ko::TIME time(int32_t) override { return ko::TIME(0); }

private:
    TExpData& m_doc;
};

}  // namespace

std::vector<std::unique_ptr<TSource>> makeSources(TExpData& doc) {
    std::vector<std::unique_ptr<TSource>> list;
    if (doc.Frames.count() > 0) list.push_back(std::make_unique<TOvuSource>(doc));
    if (doc.IrFrames.count() > 0) list.push_back(std::make_unique<TQuantoSource>(doc));
    // k is kept as the picture's index and used again at every getFrame, so the list must be made
    // anew once pictures are removed or reordered.
    for (int32_t k = 0; k < doc.Pictures.count(); ++k)
        list.push_back(std::make_unique<TNumerixSource>(doc, doc.Pictures.getName(k), k));
    return list;
}

void sourceResolution(TExpData& doc, const TSource& source, ko::CAMERA_RESOLUTION& r) {
    if (source.thermal) {
        int32_t w = 0, h = 0, bits = 0;
        doc.IrFrames.getFrameSize(w, h, bits);
        r.width = w;
        r.height = h;
        r.reserved = float(doc.PixelPS.getPixelSize());
        return;
    }
    // Without the callback r keeps whatever the caller put in it.
    if (doc.getResolution) doc.getResolution(r);
}

int32_t visualFrameIndex(TExpData& doc) {
    for (const char* name : {"visual", "timeVisual"}) {
        TFsCheck c;
        if (doc.Checkpoints.findByName(name, c)) return doc.Frames.findNearestFrame(c.time);
    }
    return 0;
}

}  // namespace verdilux
