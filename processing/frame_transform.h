#pragma once
// The frame-correction chain. Every frame of an experiment is read through
// a chain of links, each wrapping an inner link and correcting what it
// delivers, bottom-up: the raw frame as floats (TFloatTransform), bad pixels
// repaired (TPixlesTransform), the light calibrations whose light-state
// mask matches the frame (TListTransforms of TLightTransform), and the
// chlorophyll calibration on top (TChlorophylTransform).
//
// A link corrects only while it is enabled and holds calibration data;
// otherwise it hands its inner link's result on unchanged. The three
// correcting links follow the boolean settings
// "cfg.experiment.pixels-correction", "cfg.experiment.objective-calibration"
// and "cfg.experiment.chlorophyl-calibration" from the moment they bind to
// them (construction and `bindSettings`) until `unbindSettings`.
//
// The links keep no per-call state: `frame` and `pixel` only read the
// calibration data. Changing that data while another thread reads frames
// is the owner's business (TCorrectionChain guards it with a lock).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/object.h"
#include "config/dynvar.h"
#include "experiment/frame_chain.h"

namespace ko {
class TStorage;
class TXmlNode;
}  // namespace ko

namespace verdilux {

class TFrameTransform : public virtual ko::TBase {
public:
    explicit TFrameTransform(TFrameTransform* inner) : inner(inner) {}
    ~TFrameTransform() override = default;

    // Corrected frame i into out (resized to the frame's size).
    virtual void frame(int32_t i, ko::TFloatMatrix& out) = 0;
    // Corrected value of pixel (x, y) of frame i.
    virtual void pixel(int32_t i, int32_t x, int32_t y, float& out) = 0;
    virtual void save(ko::TStorage& storage, ko::TXmlNode& node) = 0;
    virtual void load(ko::TStorage& storage, ko::TXmlNode& node) = 0;
    virtual bool valid() = 0;
    // Whether this link's own correction may change frame i (the inner
    // links aside); true where it cannot tell.
    virtual bool changesFrame(int32_t /*i*/) { return true; }
    virtual void setEnabled(bool enabled) { m_enabled.store(enabled); }
    bool isEnabled() const { return m_enabled.load(); }
    // Width and height of frame i as the source holds it.
    virtual void frameSize(int32_t i, int32_t& width, int32_t& height) {
        if (inner)
            inner->frameSize(i, width, height);
        else
            width = height = 0;
    }

protected:
    TFrameTransform* inner;  // not owned; null for the source

private:
    std::atomic<bool> m_enabled{true};
};

// The source: raw frame i as floats.
class TFloatTransform : public TFrameTransform {
public:
    using TSource = TFrameChain::TRawFrame;
    explicit TFloatTransform(TSource source) : TFrameTransform(nullptr), m_source(std::move(source)) {}

    void frame(int32_t i, ko::TFloatMatrix& out) override;
    // 0 outside the frame.
    void pixel(int32_t i, int32_t x, int32_t y, float& out) override;
    void save(ko::TStorage&, ko::TXmlNode&) override {}
    void load(ko::TStorage&, ko::TXmlNode&) override {}
    bool valid() override { return true; }
    bool changesFrame(int32_t) override { return false; }
    void frameSize(int32_t i, int32_t& width, int32_t& height) override;

private:
    TSource m_source;
};

// A link switched by a boolean setting. Binding subscribes to the variable
// (when it exists and is boolean) and takes its current value.
class TSwitchedLink {
public:
    TSwitchedLink(TFrameTransform* link, std::string variable) : m_link(link), m_variable(std::move(variable)) {}
    ~TSwitchedLink() { unbindSettings(); }
    TSwitchedLink(const TSwitchedLink&) = delete;
    TSwitchedLink& operator=(const TSwitchedLink&) = delete;

    void bindSettings();
    void unbindSettings();
    // Takes the setting's value again (on when the link does not follow a
    // setting), whatever switched the link since.
    void follow();
    const std::string& variable() const { return m_variable; }

private:
    void onChange(uint8_t code, void* data);
    ko::TVarChange handler() { return ko::TVarChange(this, &TSwitchedLink::onChange); }

    TFrameTransform* m_link;
    std::string m_variable;
    bool m_bound = false;
};

// Base of the two matrix calibrations: one factor per pixel.
class TBaseTransform : public TFrameTransform {
public:
    using TFrameTransform::TFrameTransform;

    void frame(int32_t i, ko::TFloatMatrix& out) override;
    void pixel(int32_t i, int32_t x, int32_t y, float& out) override;
    bool valid() override { return isValid; }
    bool changesFrame(int32_t i) override { return isEnabled() && valid() && useFrame(i); }
    virtual bool useFrame(int32_t /*i*/) { return true; }
    virtual bool usePixel(int32_t /*i*/, int32_t /*x*/, int32_t /*y*/) { return true; }

    // Copies the frame and computes the factors from it.
    void setFrame(const ko::TFrameData& frame);
    // Light-field factors: every pixel scaled to the frame's mean level
    // (the histogram mean of the values from 512 up), no factor above 4.
    // A frame without values in that range gives no factors: invalid.
    void computeMatrix();
    void applyCalibration(ko::TFloatMatrix& m) const { m.multiply(calibrationMatrix); }
    // Positions outside the factors stay as they are.
    void scalePixel(int32_t x, int32_t y, float& value) const;

    const ko::TFrameData& getCalibrationFrame() const { return calibrationFrame; }
    const ko::TFloatMatrix& getCalibrationMatrix() const { return calibrationMatrix; }

protected:
    ko::TFrameData calibrationFrame;
    ko::TFloatMatrix calibrationMatrix;
    bool isValid = false;
};

// frame index -> the frame's light-state bits (the low 16 count)
using TLightState = std::function<int32_t(int32_t index)>;

// One light calibration: corrects the frames whose light state has a bit
// inside the mask and none outside it.
class TLightTransform : public TBaseTransform {
public:
    TLightTransform(TFrameTransform* inner, TLightState lightState)
        : TBaseTransform(inner), m_lightState(std::move(lightState)) {}

    void setCalibration(const ko::TFrameData& frame, int32_t mask);
    bool useFrame(int32_t i) override;
    bool usePixel(int32_t i, int32_t, int32_t) override { return useFrame(i); }
    // LIGHT element with "file" = "calibration<mask>" and "mask", the frame
    // in the member "/calibration<mask>".
    void save(ko::TStorage& storage, ko::TXmlNode& node) override;
    void load(ko::TStorage& storage, ko::TXmlNode& node) override;
    int32_t mask() const { return m_mask; }

private:
    TLightState m_lightState;
    int32_t m_mask = 0;
};

// The light calibrations, one per light configuration, applied in list
// order. The list corrects only when it holds calibrations and every one is
// valid; otherwise it is bypassed as a whole.
class TListTransforms : public TFrameTransform {
public:
    TListTransforms(TFrameTransform* inner, TLightState lightState);
    ~TListTransforms() override;

    void frame(int32_t i, ko::TFloatMatrix& out) override;
    void pixel(int32_t i, int32_t x, int32_t y, float& out) override;
    // root holds FSDATA; the calibrations go to FSDATA/CALIBRATION.
    void save(ko::TStorage& storage, ko::TXmlNode& root) override;
    void load(ko::TStorage& storage, ko::TXmlNode& root) override;
    bool valid() override;
    bool changesFrame(int32_t i) override;

    // A calibration for a mask already listed replaces the old one's frame.
    void addLightTransform(const ko::TFrameData& frame, int32_t mask);
    void clear();
    int32_t count() const { return int32_t(m_items.size()); }
    TLightTransform* item(int32_t k) const { return m_items.at(size_t(k)).get(); }
    void bindSettings() { m_switch.bindSettings(); }
    void unbindSettings() { m_switch.unbindSettings(); }

private:
    TLightTransform* find(int32_t mask) const;
    TLightTransform* append();

    std::vector<std::unique_ptr<TLightTransform>> m_items;
    TLightTransform* m_last = nullptr;
    TLightState m_lightState;
    TSwitchedLink m_switch;
};

// The head: per-pixel chlorophyll factors handed over by the camera.
class TChlorophylTransform : public TBaseTransform {
public:
    explicit TChlorophylTransform(TFrameTransform* inner);
    ~TChlorophylTransform() override = default;

    // A float matrix is copied, a frame converted; valid when not empty.
    void setMatrix(const ko::TPersist& matrix);
    void clear();
    // FSDATA/CHLOROPHYL with "file" = "calibrationChlorophyl".
    void save(ko::TStorage& storage, ko::TXmlNode& node) override;
    void load(ko::TStorage& storage, ko::TXmlNode& node) override;
    void bindSettings() { m_switch.bindSettings(); }
    void unbindSettings() { m_switch.unbindSettings(); }
    // The camera switches the link on with its matrix; a new or loaded
    // experiment goes back to the setting (TCorrectionChain::clear, load).
    void followSetting() { m_switch.follow(); }

private:
    TSwitchedLink m_switch;
};

// Bad (hot) pixels: a marked pixel becomes the mean of its four neighbours
// as the inner link gives them, reflected at the border. A mask of another
// size than the frame, or under 2 pixels wide or high, corrects nothing.
class TPixlesTransform : public TFrameTransform {
public:
    explicit TPixlesTransform(TFrameTransform* inner);
    ~TPixlesTransform() override = default;

    void frame(int32_t i, ko::TFloatMatrix& out) override;
    void pixel(int32_t i, int32_t x, int32_t y, float& out) override;
    // FSDATA/BADPIXELS with "file" = "badpixels".
    void save(ko::TStorage& storage, ko::TXmlNode& node) override;
    void load(ko::TStorage& storage, ko::TXmlNode& node) override;
    bool valid() override { return isValid; }
    bool changesFrame(int32_t i) override { return !m_marked.empty() && fits(i); }

    // Marks every pixel at or above a third of the frame's full scale.
    void buildMask(const ko::TFrameData& frame);
    void clear();
    const ko::TByteMatrix& mask() const { return badMask; }
    void bindSettings() { m_switch.bindSettings(); }
    void unbindSettings() { m_switch.unbindSettings(); }

private:
    bool fits(int32_t i);
    float correctedPixel(int32_t i, int32_t x, int32_t y);
    float sourcePixel(int32_t i, int32_t x, int32_t y);

    // the positions of the marked pixels, row by row (masks are sparse)
    void indexMask();

    ko::TByteMatrix badMask;
    bool isValid = false;
    std::vector<int32_t> m_marked;
    TSwitchedLink m_switch;
};

// The four links as the frames section uses them. Frames and pixels are
// read under a shared lock; calibration changes take it exclusively.
class TCorrectionChain : public TFrameChain {
public:
    TCorrectionChain(TRawFrame raw, TEventValue event);
    ~TCorrectionChain() override;

    void frame(int32_t i, ko::TFloatMatrix& out) override;
    float pixel(int32_t i, int32_t x, int32_t y) override;
    bool passesRaw(int32_t i) override;
    void clear() override;
    void load(ko::TStorage* storage, ko::TXmlNode* root, ko::TXmlNode* badPixels, ko::TXmlNode* chlorophyl) override;
    void save(ko::TStorage* storage, ko::TXmlNode* root, ko::TXmlNode* badPixels, ko::TXmlNode* chlorophyl) override;
    void watchSettings() override;
    void stopWatching() override;
    void addLightTransform(const ko::TFrameData& frame, int32_t mask) override;
    void buildBadPixelMask(const ko::TFrameData& frame) override;
    void setChlorophylMatrix(const ko::TFloatMatrix& matrix) override;

    TFloatTransform& source() { return *m_source; }
    TPixlesTransform& badPixels() { return *m_pixels; }
    TListTransforms& lights() { return *m_lights; }
    TChlorophylTransform& chlorophyl() { return *m_chlorophyl; }

private:
    struct TLock;
    std::unique_ptr<TLock> m_lock;
    std::unique_ptr<TFloatTransform> m_source;
    std::unique_ptr<TPixlesTransform> m_pixels;
    std::unique_ptr<TListTransforms> m_lights;
    std::unique_ptr<TChlorophylTransform> m_chlorophyl;
};

// Makes every frames section built from now on use the correction chain.
void installFrameChain();

}  // namespace verdilux
