// The simulated camera: a camera device without hardware that plays back
// frame files (testcam/0.dumm, 1.dumm, ... in the program folder) or random
// pixels when there are none, through the same preview and measurement
// interfaces as the real cameras. Its detect function sits in the last
// camera slot, so it is the camera whenever no other one is found.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "base/sync.h"
#include "base/thread.h"
#include "devices/verdilux.h"

namespace verdilux {

class TTestcam : public TVerdilux {
public:
    TTestcam();
    ~TTestcam() override;

    // Always answers: the name "verdilux" and a new simulated camera.
    static bool detect(SEARCH_DEVICE& search);
    // Installs `detect` in the simulated camera's detect slot.
    static void install();

    void close() override;
    void rebuildAdaptor() override;
    int getDefaultMode() override;
    void updateResolutionList() override;
    void updateDeviceList() override;
    TVarAdaptor* newAdaptor() override;
    ko::TVersion getVersion() override;
    std::string getDeviceName() override;
    int getTimeStep() override;
    std::string getSettingsDir() override;

    // The folder of the frame files: the program folder's "testcam" unless
    // set (tests and tools); empty resets.
    static void setFrameFolder(const std::string& folder);
    static std::string frameFolder();
    // The name of the next frame file; restart: the playback starts again
    // at file 0 (and the result is empty).
    static std::string nextFrameFile(bool restart);
    // The next frame file into the frame, or random pixels of the current
    // resolution when there is none. A file that cannot be read raises.
    void loadFrame(ko::TFrameData& frame);

private:
    void previewStart();
    void previewStop();
    void previewGetFrame(ko::TFrameData* frame);
    int measureStart(TProtocol* protocol, TMeasure::TData* data);
    void measureStop();
    void jobPreview(ko::TJob* job);
    void jobMeasuring(ko::TJob* job);
    ko::iptr<ko::TJob> runningMeasurement();
    // Waits until the measuring job's body has ended (a job's own wait
    // returns at its cancel, before its body is through).
    void waitForMeasuringBody();

    ko::iptr<ko::TJob> measureJob;
    ko::iptr<ko::TJob> previewJob;
    TDeviceInfo m_info;
    std::mutex m_jobLock;  // measureJob: the job empties it at its end
    // Set by each job's body as its very last step.
    ko::TEvent m_previewDone;
    ko::TEvent m_measureDone;
    std::atomic<bool> m_measureStarted{false};
};

}  // namespace verdilux
