#pragma once
// The document of one experiment: the data tree stored as "/data.xml", the
// sections that each own one kind of data, the listeners that follow long
// work on the document, its name and modified flag, and the data sink that a
// running measurement fills.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/xml/xml_tree.h"
#include "experiment/exp_base.h"
#include "experiment/sections/exp_chlorophyl.h"
#include "experiment/sections/exp_events.h"
#include "experiment/sections/exp_frames.h"
#include "experiment/sections/exp_info.h"
#include "experiment/sections/exp_irframes.h"
#include "experiment/sections/exp_pending.h"
#include "experiment/sections/exp_signals.h"

namespace verdilux {

// The five notifications a measurement delivers, in this order.
struct TMeasureSink {
    std::function<void()> start;
    std::function<void(int32_t time, int32_t value)> event;
    std::function<void(int32_t time, int32_t flags, ko::TFrameData* frame)> frame;
    std::function<void(double seconds, const std::string& name)> check;
    std::function<void(int32_t status)> end;
};

// Frame size and pixel geometry of the experiment's frames.
struct TExpResolution {
    int32_t width = 512;
    int32_t height = 512;
    int32_t bits = 12;
    double xRatio = 1.0;
    double yRatio = 1.0;
    double pixelSize = -1.0;
};

class TExpData : public virtual ko::TBase {
public:
    // A listener of long work; closures left empty are skipped. The owner
    // registers it, and removes it before destroying it.
    class TCallback : public virtual ko::TBase {
    public:
        std::function<void(uint8_t kind, const std::string& text)> startWork;
        std::function<void(int32_t percent)> stepWork;
        std::function<void(uint8_t kind, int32_t value)> endWork;
    };
    // (user data, the document)
    using TFinish = std::function<void(void* user, ko::TBase* sender)>;

    TExpData();
    ~TExpData() override;
    TExpData(const TExpData&) = delete;
    TExpData& operator=(const TExpData&) = delete;

    void getSink(TMeasureSink& sink);
    void shutdown() override;

    void newExperiment();
    // storage opened for reading; raises on failure (the document then
    // holds what was read so far: the caller starts a new experiment)
    void load(ko::TStorage* storage, const TFinish& finish = nullptr, void* user = nullptr);
    // storage opened for writing; raises on failure
    void save(ko::TStorage* storage, const TFinish& finish = nullptr, void* user = nullptr);

    bool isEmpty() const { return Frames.count() == 0 && IrFrames.count() == 0; }
    bool isModified() const { return m_changed.modified; }
    void setModified(bool value) { m_changed.modified = value; }
    void setName(const std::string& name) {
        m_name = name;
        m_changed.modified = false;
    }
    const std::string& name() const { return m_name; }
    void addCallback(TCallback* callback);
    int32_t removeCallback(TCallback* callback);
    void notifyLoaded() { work.endWork(acLOAD, 0); }
    bool getSaturation() const { return Frames.saturation; }
    ko::TXmlTree& tree() { return m_tree; }
    const std::vector<TExpBase*>& sections() const { return m_sections; }

    // Set from a measurement's start to its end and while the document is
    // cleared or loaded: an analysis must not start then.
    bool isChanging() const { return m_changing.load() > 0; }

    // work closures (the document's main-thread wrappers)
    TWorkClosures work;
    // command closures; the owner may replace clearAnalysis, analyse and
    // waitAnalysis, and callers always go through them
    std::function<void(TExpResolution&)> getResolution;
    std::function<void(const TExpResolution&)> setResolution;
    std::function<void()> clearAnalysis;
    std::function<void(const TFinish& finish, void* user)> analyse;
    std::function<int()> waitAnalysis;

    // sections, in construction order
    TExpDescription Description;
    TExpPixelPS PixelPS;
    TExpProtocol Protocol;
    TExpCheckpoints Checkpoints;
    TExpEvents Events;
    TExpFrames Frames;
    TExpIrFrames IrFrames;
    TExpKinetics Kinetics;
    TExpIrKinetics IrKinetics;
    TExpSignals Signals;
    TExpAreas Areas;
    TExpAvgKinetics AvgKinetics;
    TExpChlorophyl Chlorophyl;
    TExpWebCam WebCam;
    TExpThermo Thermo;
    TExpNumerix Numerix;
    TExpScripts Scripts;
    TExpPictures Pictures;
    TExpFitting Fitting;
    TExpExport Export;
    TExpParams Params;

    // the data sink (a measurement calls these on the main thread)
    void receiveStart();
    void receiveEvent(int32_t time, int32_t value);
    void receiveFrame(int32_t time, int32_t flags, ko::TFrameData* frame);
    void receiveCheck(double seconds, const std::string& name);
    void receiveEnd(int32_t status);
    int32_t frameCounter() const { return m_frameCounter; }

    // The averaged frame of a group (2-byte pixels, all of one geometry).
    static ko::TFrameData* countAverageImage(const std::deque<std::unique_ptr<ko::TFrameData>>& queue);

private:
    // Holds the document as changing for a scope (waits for an analysis
    // first).
    class TChanging;

    void buildSkeleton();
    void migrate();
    void notify(const std::function<void(TCallback*)>& call);
    void resetReceiveState(bool recreate);
    void appendFrameEntry(int32_t time);
    void closeGroup();

    TAttrChanged m_changed;
    ko::TXmlTree m_tree;
    std::vector<TExpBase*> m_sections;
    std::vector<TCallback*> m_callbacks;
    std::string m_name = "Untitled";
    std::atomic<int> m_changing{0};

    // receive state
    bool m_averaging = false;
    bool m_averageNow = false;
    bool m_referencePending = false;
    bool m_measuring = false;
    std::unique_ptr<ko::TFrameData> m_referenceFrame;
    std::unique_ptr<ko::TFrameData> m_differenceFrame;
    int32_t m_frameCounter = 0;
    std::deque<std::unique_ptr<ko::TFrameData>> m_averageQueue;
};

}  // namespace verdilux
