// The own USB camera: a camera whose hardware is the `ko::TUsbCamera` of the
// first listed USB controller. Its controller runs the protocol on its own
// clock; the measurement uploads the steps and macro bytes, a grabber job
// reads the recorded frames back in 8 MiB blocks and a sender job walks the
// protocol, cuts the blocks into frames and raises every step, frame, check
// point and the end to the camera's listeners. A preview job shows live
// frames (random ones without a controller).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/sync.h"
#include "base/thread.h"
#include "devices/own/usb_camera.h"
#include "devices/own/usb_serial_port.h"
#include "devices/verdilux.h"

namespace verdilux {

// One frame of a block into the frame object, every 16-bit pixel masked.
void copyMaskedFrame(const uint8_t* block, int index, ko::TFrameData& frame, uint16_t mask);

class TUsbcam : public TVerdilux {
public:
    static constexpr int32_t BLOCK_SIZE = 0x800000;  // one readDMA
    static constexpr int TIME_STEP = 20;

    // The camera of the first listed controller (null when none; it may not
    // be open).
    TUsbcam();
    // The camera of that controller, taking over one reference.
    explicit TUsbcam(ko::TUsbCamera* controller);
    ~TUsbcam() override;

    // Offers the camera of the first listed controller that opens; a listed
    // one that does not open is logged (WARN) and skipped.
    static bool detect(SEARCH_DEVICE& search);

    void open(ko::TDynVar* parent) override;
    void close() override;
    int setProtocol(TProtocol* protocol) override;
    void applyProtocolConstants() override;
    int getDefaultMode() override;
    void updateResolutionList() override;
    void updateDeviceList() override;
    TVarAdaptor* newAdaptor() override;
    ko::TVersion getVersion() override { return version; }
    std::string getDeviceName() override;
    int getTimeStep() override { return TIME_STEP; }
    std::string getSettingsDir() override;

    TSerialPort* getSerialPort() { return serialPort.get(); }
    ko::TUsbCamera* getController() const { return controller; }

    // Measurement.
    int startMeasure(TProtocol* protocol, TMeasure::TData* data);
    int waitMeasure();
    void stopMeasure();
    // Read time-out estimate (ms) of the older firmware for the block that
    // starts at the step position; moves the position past it.
    int countTimeout(int& position);
    int getFrameCount() const { return frameCount; }
    int getBlockCount() const { return blockCount; }
    // Waits until both measurement jobs have ended (serving main-thread
    // calls meanwhile).
    void waitJobsEnded();

    // Preview.
    void startPreview();
    void stopPreview();

    // The sensitivity setters: the older (setAD84x) or, after firmware
    // 1.5.0.51, the newer (command 0x211).
    void sendSensitivityOld(int value);
    void sendSensitivityNew(int value);

protected:
    void onShutterChange(uint8_t code, void* data);
    void onSensitivityChange(uint8_t code, void* data);

private:
    struct Unbound {};
    // The closures and events, without a controller.
    explicit TUsbcam(Unbound);
    // The subscriptions and the serial port, once the controller is set.
    void init();
    // The device as the controller, one reference (released on a mismatch).
    static ko::TUsbCamera* takeController(ko::TUsbDevice* device);
    void jobSender(ko::TJob* job);
    void jobGrabber(ko::TJob* job);
    void jobPreview(ko::TJob* job);
    void freeQueue();
    bool isNewer() const;

    ko::TUsbCamera* controller = nullptr;  // one reference, released by close
    ko::iptr<ko::TJob> previewJob;
    ko::TEvent previewDone;
    std::atomic<bool> shutterChanged{false};
    std::atomic<bool> sensitivityChanged{false};
    ko::iptr<ko::TJob> grabberJob, senderJob;
    std::mutex jobLock;  // the two references above
    ko::TEvent senderDone, grabberDone;
    ko::TSyncQueue<void*> blockQueue;
    int32_t frameCount = 0;
    int32_t blockCount = 0;
    ko::TVersion version;
    std::string deviceName;
    ko::TEvent senderStarted;
    std::function<void(int)> sensitivitySetter;
    std::unique_ptr<TSerialPort> serialPort;
    TDeviceInfo m_info;
    ko::Logger m_log{"TUsbcam"};
};

}  // namespace verdilux
