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
#include <optional>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/xml/xml_tree.h"
#include "devices/verdilux.h"
#include "experiment/exp_base.h"
#include "experiment/sections/exp_areas.h"
#include "experiment/sections/exp_avgkinetics.h"
#include "experiment/sections/exp_chlorophyl.h"
#include "experiment/sections/exp_events.h"
#include "experiment/sections/exp_export.h"
#include "experiment/sections/exp_frames.h"
#include "experiment/sections/exp_info.h"
#include "experiment/sections/exp_irframes.h"
#include "experiment/sections/exp_kinetics.h"
#include "experiment/sections/exp_numerix.h"
#include "experiment/sections/exp_params.h"
#include "experiment/sections/exp_pictures.h"
#include "experiment/sections/exp_signals.h"
#include "experiment/sections/exp_webcam.h"

namespace verdilux {

// Registers the stored classes a document reads and writes (frames,
// matrices, kinetics, areas and mask areas) once per program, for programs
// that load documents without the whole start-up.
void registerDocumentClasses();

class TExpData : public TMeasureDocument {
    // first: every section holds it, also while it is destroyed
    TAttrChanged m_changed;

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

    // The five measurement closures (the first five of the record).
    void getSink(TCameraCallback& sink) override;
    void shutdown() override;

    // What the camera records into the document.
    void watchSettings() override { Frames.chain().watchSettings(); }
    void followMainProgress(bool follow) override;
    void setNumerixDefinitions(ko::TStream& stream) override;
    void addArea(ko::TArea* area) override;
    void analyse() override { analyse(nullptr, nullptr); }
    int indexOfPicture(const std::string& name) override { return Pictures.indexOf(name); }
    bool getPictureMatrix(int index, ko::TFloatMatrix& out) override { return Pictures.getMatrix(index, out); }
    TProtocol* getProtocolData() override { return Protocol.data(); }
    void addDoubleConstant(const std::string& name, double value) override;
    void addArrayConstant(const std::string& name, const std::vector<double>& values) override;
    void addLightTransform(const ko::TFrameData& frame, int32_t mask) override {
        Frames.chain().addLightTransform(frame, mask);
    }
    void setPixelSize(double size) override { PixelPS.setPixelSize(size); }
    void setChlorophyl(ko::TFloatMatrix* matrix, const std::string& lightName, double koefA, double koefB) override;
    void buildBadPixelMask(const ko::TFrameData& frame) override { Frames.chain().buildBadPixelMask(frame); }
    void setObjectiveHeight(int32_t height) override { Params.setHeight(height); }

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
    // cleared, loaded or saved: an analysis must not start then.
    bool isChanging() const { return m_changing.load() > 0; }
    // From the start to the end of a load or save, its notifications
    // included: what would replace the document (a measurement's start, a
    // new experiment, another open or save) is refused meanwhile.
    bool isLoadingOrSaving() const override { return m_fileWork.load() > 0; }
    // A measurement's start is about to clear the document: the owner's
    // `commands.keepUnsaved` keeps what nobody saved (none: nothing kept).
    void keepUnsaved() override {
        if (commands.keepUnsaved) commands.keepUnsaved();
    }
    // The signal definitions file of the program folder, read for the run
    // about to start (TExpSignals::prepareMeasurement).
    void prepareRecording() override;

    // work closures (the document's main-thread wrappers)
    TWorkClosures work;
    // command closures; the owner may replace the three commands, and
    // callers always go through them
    std::function<void(ko::CAMERA_RESOLUTION&)> getResolution;
    std::function<void(const ko::CAMERA_RESOLUTION&)> setResolution;
    struct TCommands {
        std::function<void()> clearAnalysis;
        std::function<void(const TFinish& finish, void* user)> analyse;
        std::function<int()> waitAnalysis;
        // raises when what the document holds unsaved cannot be kept
        std::function<void()> keepUnsaved;
    } commands;
    void clearAnalysis() { commands.clearAnalysis(); }
    void analyse(const TFinish& finish, void* user) { commands.analyse(finish, user); }
    int waitAnalysis() { return commands.waitAnalysis ? commands.waitAnalysis() : 1; }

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
    // Frames of the last measurement that could not be stored (a full disk
    // under the scratch file): how many, and what the person is told; empty
    // when none was lost. The frames stored before and after stay.
    int32_t framesLost() const { return m_framesLost; }
    std::string lostFramesText() const;
    // The running measurement's end, whatever its status, keeps what it
    // recorded (the frames and events up to the stop, and the protocol's
    // check points that lie within them) as a normal end keeps a whole run,
    // where a stop would drop it: for an end nobody is there to see. It
    // holds for the next measurement's end only (also when asked for just
    // before that measurement's start is told); `dropCutRun` takes it back.
    // Any thread.
    void keepCutRun() {
        m_cutAt = -1;
        m_keepCut = true;
    }
    void dropCutRun() { m_keepCut = false; }
    // The frames a stopped run kept that way, as the archive stores them
    // (an averaging group is one frame); -1 when no run's end has kept a cut
    // run since the last start or `keepCutRun`.
    int32_t cutAtFrame() const { return m_cutAt; }

    // The averaged frame of a group: frames of one geometry, 1, 2 or 4
    // bytes per pixel (unsigned); raises for anything else.
    static ko::TFrameData* countAverageImage(const std::deque<std::unique_ptr<ko::TFrameData>>& queue);

private:
    // Holds the document as changing for a scope (waits for an analysis
    // first).
    class TChanging;
    // Holds the document as being loaded or saved for a scope.
    class TFileWork;

    void buildSkeleton();
    void migrate();
    // A cut run: the check points beyond its last frame go.
    void keepCheckpointsOfFrames();
    // A listener's failure is logged and ends the round; with `failure`
    // given, its message is kept there too.
    void notify(const std::function<void(TCallback*)>& call, std::optional<std::string>* failure = nullptr);
    void resetReceiveState(bool recreate);
    void appendFrameEntry(int32_t time);
    void closeGroup();

    ko::TXmlTree m_tree;
    std::vector<TExpBase*> m_sections;
    std::vector<TCallback*> m_callbacks;
    // what a listener raised when told of a save's start
    std::optional<std::string> m_saveFailure;
    std::string m_name = "Untitled";
    std::atomic<int> m_changing{0};
    std::atomic<int> m_fileWork{0};

    // receive state
    bool m_averaging = false;
    bool m_averageNow = false;
    bool m_referencePending = false;
    bool m_measuring = false;
    // asked for by the window's end, read by the measurement's end
    std::atomic<bool> m_keepCut{false};
    std::atomic<int32_t> m_cutAt{-1};
    std::unique_ptr<ko::TFrameData> m_referenceFrame;
    std::unique_ptr<ko::TFrameData> m_differenceFrame;
    int32_t m_frameCounter = 0;
    int32_t m_framesLost = 0;
    std::string m_lostReason;
    std::deque<std::unique_ptr<ko::TFrameData>> m_averageQueue;
    // the times of the queued frames: their entries are written when the
    // group's member is made
    std::vector<int32_t> m_groupTimes;
};

}  // namespace verdilux
