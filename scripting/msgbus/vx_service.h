// The product service "VerdiLux" (service 1): the instrument's state as
// properties that clients read, set and receive when they change, and its
// remote calls. The main window writes "Busy", "Status", "Percent" and the
// tar name; the disk properties follow the data disk. The functions the main
// window hands over serve the remote calls.
//
// Remote calls (each answers the request's connection):
//   50 set "Protocol", then as 100         100 check the protocol, start measuring
//   51, 102 stop a running script and a running measurement
//   52 set "Protocol", the protocol's duration in seconds
//   53 the camera's current frame           106 the same, sent later by a job
//   54 save the experiment in the file area 55 end the program
//   101 start the measurement script        103 logged only: no power-off here
//   104 one analysis value of an area       105 every value of an area
//   450 list, 451 write, 452 read files of the file area (doc_files.h)
//   453 a result table                      500 disk sizes of "DiskName"
// 50, 51, 52, 54, 55, 100, 102, 104, 105 and 453 do their work on the main
// thread (`ko::syncExecute`) while the connection's reader waits.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "base/frame_data.h"
#include "base/logger.h"
#include "base/sync.h"
#include "config/typed_vars.h"
#include "scripting/msgbus/bound_props.h"
#include "scripting/msgbus/doc_files.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/service.h"

namespace msgbus {

class TVxService : public TMsgService {
public:
    // Creates the file area's folder with "protocols" and "masks" below it
    // (a failure is logged).
    explicit TVxService(TMsgServer& server);
    // Waits for the jobs of 101 and 106, then unbinds the switches, tracks
    // and "Height" from the variables that are still in the tree.
    ~TVxService() override;

    // The product's commands; the others as every service's.
    void RemoteCall(TChannelData& request) override;

    // The file area: documents folder / program name.
    static std::string programDocumentsDir();
    void initDirectories();
    // "DiscSize" and "DiscFree" (MiB) of the disk holding the path; false
    // (both kept) when the system cannot say.
    bool updateDisk(const std::string& path);
    // A protocol's run time in whole seconds: steps x time step (ms) plus
    // one second, truncated.
    static int32_t protocolDuration(int64_t steps, int32_t timeStepMs);

    // Main thread. Takes the main window's functions once (a second call
    // raises "Multiple call function initVxFunctions" and changes nothing),
    // then builds a switch or track property for each light variable the
    // camera has and binds "Height" to "cfg.experiment.objective-height"
    // (missing, that raises; the switches and tracks stay).
    void initVxFunctions(const TVxFunctions& functions);
    const TVxFunctions& functions() const { return m_functions; }

    // The light variables, by the number in the property's name.
    static constexpr int kSwitchCount = 9;
    static constexpr int kTrackCount = 8;
    static const char* const kSwitchVars[kSwitchCount];
    static const char* const kTrackVars[kTrackCount];
    static constexpr const char* kHeightVar = "cfg.experiment.objective-height";

    // The switch or track of that number; none when the camera lacks its variable.
    TSwitchProp* switchProp(int index) const { return m_switches.at(size_t(index)).get(); }
    TTrackProp* trackProp(int index) const { return m_tracks.at(size_t(index)).get(); }

    // "Height" follows the variable both ways; none undoes the binding.
    void bindHeight(ko::TDVar<int>* variable);
    void onHeightChange(uint8_t code, void* data);

    // These three add themselves first, so they follow "Busy" in the list.
    TDIntProp Height{*this, "Height"};
    TDIntProp Shutter{*this, "Shutter"};
    TDIntProp Sensitivity{*this, "Sensitivity"};

    TBoolProp Ready{*this, "Ready", true};
    TTextProp Protocol{*this, "Protocol"};
    TTextProp Script{*this, "Script"};
    TIntProp Status{*this, "Status", 0};
    TIntProp Percent{*this, "Percent", 0};
    TStringProp DeviceName{*this, "DeviceName"};
    TStringProp Version{*this, "Version"};
    TStringProp PlantID{*this, "PlantID", "EMPTY"};
    TIntProp DiscSize{*this, "DiscSize", 0};  // MiB
    TIntProp DiscFree{*this, "DiscFree", 0};  // MiB free to the program
    TStringProp TarName{*this, "TarName"};
    TStringProp CloudPath{*this, "CloudPath"};
    TTextProp Mask{*this, "Mask"};

private:
    void buildBindings();

    // Runs the handler on the main thread and waits; its exception is
    // raised again here.
    void onMain(const std::function<void()>& handler);
    // Starts a pool job that the destructor waits for.
    void startTracked(const std::function<void()>& work);
    void checkBusy(int32_t code, const char* text) const;
    // Main thread: refuses with the window's reason a command that would
    // start, load or drop work while the window cannot take it (a person is
    // asked, an update runs, the program ends).
    void checkWindowTakesWork();

    void protocolStart(TChannelData& request);
    void measureStart(TChannelData& request);
    void measureStop(TChannelData& request);
    void protocolDurationCall(TChannelData& request);
    void frameGet(TChannelData& request);
    void experimentSave(TChannelData& request);
    void programExit(TChannelData& request);
    void scriptStart(TChannelData& request);
    void systemShutdown(TChannelData& request);
    void analyseValue(TChannelData& request);
    void analyseArea(TChannelData& request);
    void snapshotSend(TChannelData& request);
    void fileList(TChannelData& request);
    void fileWrite(TChannelData& request);
    void fileRead(TChannelData& request);
    void tableGet(TChannelData& request);
    void diskInfo(TChannelData& request);
    // Starts measuring the protocol manager's current protocol.
    void startMeasuring();
    TVxFunctions functionsNow();
    // The frame answer (command 53 or 106) to one connection: width,
    // height, significant bits, bytes per pixel, then the pixel bytes.
    void sendFrame(int32_t bus, int32_t word1, int32_t word3, int32_t command,
                   const std::shared_ptr<const ko::TFrameData>& frame);

    std::array<std::unique_ptr<TSwitchProp>, kSwitchCount> m_switches;
    std::array<std::unique_ptr<TTrackProp>, kTrackCount> m_tracks;
    ko::TDVar<int>* m_height = nullptr;
    TVxFunctions m_functions;
    bool m_functionsGiven = false;
    std::mutex m_lock;

    // jobs of 101 and 106 still running
    std::mutex m_jobLock;
    int m_jobs = 0;
    ko::TEvent m_jobsIdle;

    ko::Logger m_log{"TVxService"};
    ko::Logger m_syncLog{"SyncCall"};
    ko::Logger m_previewLog{"SyncPreview"};
};

}  // namespace msgbus
