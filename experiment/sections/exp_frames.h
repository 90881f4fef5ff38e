#pragma once
// The fluorescence frames of an experiment: the FRAME entries of
// "/data.xml" (time and member of every recorded frame), the frames
// themselves, the time axis, the event value in force at each frame, the
// saturation flag and the pixel aspect ratios. Every reader takes raw and
// corrected frames through this section and its correction chain. The
// frames themselves live in a store bounded by the frame budget, the
// setting "cfg.experiment.frame-budget" in MiB (256 by default): an
// opened archive's frames are read from it when asked for, a measurement's
// frames beyond the budget go to a scratch file (see frame_store.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/time.h"
#include "base/vector.h"
#include "experiment/exp_base.h"
#include "experiment/frame_chain.h"
#include "experiment/frame_store.h"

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
    // Copies the stored frame of entry i into the target (its assign; a
    // frame target gets it as TFrameStore::copyFrame gives it, its buffer
    // reused and the frame not cached).
    void getFrame(int32_t i, ko::TPersist& target) const;
    void getCorrectedFrame(int32_t i, ko::TFloatMatrix& out);
    float getCorrectedPixel(int32_t i, int32_t x, int32_t y);
    // Entry nearest in time (a tie gives the later one); raises "stop"
    // without entries.
    int32_t findNearestFrame(ko::TIME t) const;
    ko::TIME getTime(int32_t i) const { return m_times.at(i); }
    const ko::TTimeVector& getTimes() const { return m_times; }
    const std::vector<TFrameInfo>& frameInfos() const { return m_infos; }
    // The document was saved as the archive at the path: the frames not
    // kept in memory are read from it from now on (the scratch file, or the
    // archive opened before, is let go). Logged, and nothing changes, when
    // the archive cannot be read or does not hold the frames.
    void followSave(const std::string& path);
    // Takes the frame over: the next member of the store.
    void appendFrame(ko::TFrameData* frame);
    // A measured frame the caller keeps (see TFrameStore::appendCopy).
    void appendFrameCopy(const ko::TFrameData& frame);
    int32_t storedCount() const { return m_store->count(); }

    // The stored frame of entry i; raises "Error" outside [0, count), and
    // when the frame cannot be read back.
    TFrameRef rawFrame(int32_t i) const;
    // The store of the frames (its budget, scratch folder and figures).
    TFrameStore& store() const { return *m_store; }
    // The frame budget of the settings in bytes (the default without them).
    static int64_t budgetSetting();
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
    std::unique_ptr<TFrameStore> m_store;
    ko::TTimeVector m_times;
    std::unique_ptr<TFrameChain> m_chain;
};

}  // namespace verdilux
