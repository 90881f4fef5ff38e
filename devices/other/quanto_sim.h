// The in-process thermal camera: a simulated server and video library
// sharing one state. Frames are synthesised at a steady rate (a warm disc
// crossing a graded background, 14 bits) and the server's calls are
// answered and recorded. A test keeps the state, sets the statuses the
// calls give, replaces the picture and reads back what the camera asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/other/quanto.h"

namespace ko {

class TQuantoSim {
public:
    struct TState {
        std::mutex lock;  // held around every call; tests take it too

        // what the calls answer
        std::string connection = "sim:thermal";
        int32_t rows = 240;
        int32_t columns = 320;
        double framesPerSecond = 25.0;
        int16_t fpaTenths = 253;
        int32_t initStatus = 0;     // device query -1
        int32_t findStatus = 0;     // device query 0
        int32_t commStatus = 0;     // OpenComm
        int32_t openStatus = 0;     // OpenVideo
        int32_t formatStatus = 0;   // InitVideo
        int32_t sizeStatus = 0;     // GetFrameSize
        int32_t grabStatus = 0;     // every GrabFrame
        int32_t fpaStatus = 0;      // GetFPATemp
        int32_t ffcStatus = 0;      // FFC trigger and FFC mode
        int32_t closeStatus = 0;    // CloseVideo
        // Fills frame n (counted from 0); empty: the synthesised scene.
        std::function<void(int64_t n, uint16_t* pixels, int32_t columns, int32_t rows)> picture;

        // what the camera asked for
        std::string leftPart, rightPart;  // OpenVideo's
        int32_t videoFormat = -1;
        int32_t ffcTriggers = 0;
        std::vector<int32_t> ffcModes;
        int32_t fpaReads = 0;
        int64_t framesGrabbed = 0;
        int32_t videoCloses = 0;
    };

    // A maker of a server and video library on this state.
    static TQuantoDriverMaker maker(std::shared_ptr<TState> state);
    // On a state of its own.
    static TQuantoDriver make();

    // Pixel (x, y) of scene frame n.
    static uint16_t scene(int64_t n, int32_t x, int32_t y, int32_t columns, int32_t rows);

    static constexpr int32_t HANDLE = 7;
};

class TQuantoServerSim : public TQuantoServer {
public:
    explicit TQuantoServerSim(std::shared_ptr<TQuantoSim::TState> state) : m_state(std::move(state)) {}
    int32_t queryDevice(int32_t index, std::string& connection) override;
    int32_t openComm(const std::string& connection) override;
    int32_t getFPATemp(int16_t& tenths) override;
    int32_t triggerFFC() override;
    int32_t setFFCMode(int32_t mode) override;

private:
    std::shared_ptr<TQuantoSim::TState> m_state;
};

class TQuantoVideoSim : public TQuantoVideo {
public:
    explicit TQuantoVideoSim(std::shared_ptr<TQuantoSim::TState> state) : m_state(std::move(state)) {}
    int32_t openVideo(const std::string& left, const std::string& right, int32_t& handle) override;
    int32_t initVideo(int32_t handle, int32_t channel, int32_t format) override;
    int32_t getFrameSize(int32_t handle, int32_t channel, int32_t& rows, int32_t& columns) override;
    int32_t grabFrame(int32_t handle, int32_t channel, uint16_t* pixels) override;
    int32_t closeVideo(int32_t handle) override;

private:
    std::shared_ptr<TQuantoSim::TState> m_state;
    bool m_videoOpen = false;
    int32_t m_rows = 0, m_columns = 0;  // the size the camera was told
    std::chrono::steady_clock::time_point m_next{};
};

}  // namespace ko
