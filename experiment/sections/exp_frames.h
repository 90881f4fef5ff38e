#pragma once
// The fluorescence frames of an experiment: the FRAME entries of
// "/data.xml" (time and member of every recorded frame), the frames
// themselves, the time axis, the event value in force at each frame, the
// saturation flag and the pixel aspect ratios. Every reader takes raw and
// corrected frames through this section and its correction chain.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/time.h"
#include "base/vector.h"
#include "experiment/exp_base.h"
#include "experiment/frame_chain.h"

namespace ko {
class TFloatMatrix;
}

namespace verdilux {

class TExpEvents;

class TExpFrames : public TExpBase {
public:
    struct TFrameInfo {
        ko::TIME time;
        std::string file;       // begins with "/"
        int32_t storeIndex = 0; // position of the frame in the store
    };

    TExpFrames(TAttrChanged* changed, TExpEvents* events);
    ~TExpFrames() override;

    void clear() override;
    // With a storage: the whole section. Without (the end of a
    // measurement): the list from the tree over the frames already stored;
    // entries naming a frame that was never stored are refused.
    void loadFrom(ko::TStorage* storage, ko::TXmlNode* root) override;
    void saveTo(ko::TStorage* storage, ko::TXmlNode* root) override;

    int32_t count() const { return int32_t(m_infos.size()); }
    // Copies the stored frame of entry i into the target (its assign).
    void getFrame(int32_t i, ko::TPersist& target) const;
    void getCorrectedFrame(int32_t i, ko::TFloatMatrix& out);
    float getCorrectedPixel(int32_t i, int32_t x, int32_t y);
    // Entry nearest in time (a tie gives the later one); raises "stop"
    // without entries.
    int32_t findNearestFrame(ko::TIME t) const;
    ko::TIME getTime(int32_t i) const { return m_times.at(i); }
    const ko::TTimeVector& getTimes() const { return m_times; }
    const std::vector<TFrameInfo>& frameInfos() const { return m_infos; }
    // Takes the frame over: the next member of the store.
    void appendFrame(ko::TFrameData* frame);
    int32_t storedCount() const { return int32_t(m_store.size()); }

    // The stored frame of entry i; raises "Error" outside [0, count).
    const ko::TFrameData* rawFrame(int32_t i) const;
    // The value of the event nearest to entry i (0 without events).
    int32_t eventValue(int32_t i) const;
    TFrameChain& chain() { return *m_chain; }

    bool saturation = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t significantBits = 0;
    int32_t bytesPerPixel = 0;
    int32_t xratio = 1;
    int32_t yratio = 1;

private:
    void readFrameList(ko::TXmlNode* root);
    void copySize();

    TExpEvents* m_events;
    std::vector<TFrameInfo> m_infos;
    std::vector<int32_t> m_eventValues;
    std::deque<std::unique_ptr<ko::TFrameData>> m_store;
    ko::TTimeVector m_times;
    std::unique_ptr<TFrameChain> m_chain;
};

}  // namespace verdilux
