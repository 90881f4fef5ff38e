#pragma once
// The frame-correction chain as the frames section sees it: raw frames in,
// corrected float frames and pixels out, with settings and members of its
// own in the experiment. The frame processing library builds the real chain
// (bad pixels, light calibrations, chlorophyll calibration) and installs its
// maker at start-up; until then every frame section uses the plain chain,
// which gives the raw pixels as floats and keeps nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

namespace ko {
class TFrameData;
class TStorage;
class TXmlNode;
class TFloatMatrix;
}  // namespace ko

namespace verdilux {

// frame index -> the stored frame of that entry. The frame stays valid as
// long as the caller holds it (frames may be read from the archive on demand
// and dropped again). Made from a function that gives the frame held, or a
// plain pointer to a frame whose owner keeps it.
class TRawFrameSource {
public:
    TRawFrameSource() = default;
    template <class F>
        requires(std::is_invocable_v<F&, int32_t> && !std::is_same_v<std::decay_t<F>, TRawFrameSource>)
    TRawFrameSource(F f) {
        using R = std::invoke_result_t<F&, int32_t>;
        if constexpr (std::is_convertible_v<R, std::shared_ptr<const ko::TFrameData>>)
            m_get = std::move(f);
        else
            m_get = [f = std::move(f)](int32_t i) mutable {
                // not owned: an empty owner beside the pointer
                return std::shared_ptr<const ko::TFrameData>(std::shared_ptr<void>(), f(i));
            };
    }
    std::shared_ptr<const ko::TFrameData> operator()(int32_t i) const { return m_get(i); }
    explicit operator bool() const { return bool(m_get); }

private:
    std::function<std::shared_ptr<const ko::TFrameData>(int32_t)> m_get;
};

class TFrameChain {
public:
    using TRawFrame = TRawFrameSource;
    // frame index -> the value of the event in force at that frame
    using TEventValue = std::function<int32_t(int32_t index)>;

    virtual ~TFrameChain() = default;
    // Frame i through the whole chain.
    virtual void frame(int32_t i, ko::TFloatMatrix& out) = 0;
    virtual float pixel(int32_t i, int32_t x, int32_t y) = 0;
    // Whether frame i, where its pixels are of 1, 2 or 4 bytes, comes out of
    // the chain as its raw pixel values read as floats: no correction
    // changes it, so a reader may take the stored pixels instead of a
    // corrected copy. False where the chain cannot tell.
    virtual bool passesRaw(int32_t /*i*/) { return false; }
    // Forgets the corrections (a new experiment).
    virtual void clear() {}
    // The chain's own settings and members: the root of "/data.xml" and the
    // BADPIXELS and CHLOROPHYL elements the frames section found or made.
    virtual void load(ko::TStorage*, ko::TXmlNode* /*root*/, ko::TXmlNode* /*badPixels*/,
                      ko::TXmlNode* /*chlorophyl*/) {}
    virtual void save(ko::TStorage*, ko::TXmlNode* /*root*/, ko::TXmlNode* /*badPixels*/,
                      ko::TXmlNode* /*chlorophyl*/) {}
    // Follows the calibration settings of the configuration, and stops
    // following them (program exit).
    virtual void watchSettings() {}
    virtual void stopWatching() {}
    // What a camera records into a measurement's document: a light
    // (flat-field) calibration frame with its event mask, the bad-pixel mask
    // from a dark frame, and the chlorophyll calibration matrix (switched on).
    virtual void addLightTransform(const ko::TFrameData& /*frame*/, int32_t /*mask*/) {}
    virtual void buildBadPixelMask(const ko::TFrameData& /*frame*/) {}
    virtual void setChlorophylMatrix(const ko::TFloatMatrix& /*matrix*/) {}
};

using TFrameChainMaker = std::function<std::unique_ptr<TFrameChain>(TFrameChain::TRawFrame, TFrameChain::TEventValue)>;

// Installs the maker every frames section built afterwards uses; an empty
// one brings back the plain chain.
void setFrameChainMaker(TFrameChainMaker maker);
std::unique_ptr<TFrameChain> makeFrameChain(TFrameChain::TRawFrame raw, TFrameChain::TEventValue event);

}  // namespace verdilux
