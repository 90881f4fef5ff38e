/*
 * Stands in for the camera hardware with a server and a video library that answer from one shared
 * TState and record what they were asked. The calls take the state's lock, so a test can change
 * answers or read counters while a grab thread runs. The video must be opened and its size read
 * before grabFrame has pixels to write. grabFrame paces itself by sleeping outside the lock, then
 * fills the frame from the test's picture or from scene().
 */
#include "devices/other/quanto_sim.h"

#include <algorithm>
#include <thread>

namespace ko {

namespace {

// Video library statuses the simulated camera gives.
constexpr int32_t kNotOpen = 4;
// Both values are positions in the name table of TQuantoCam::frameErrorText, where 8 reads
// "eAlreadyOpen".
constexpr int32_t kAlreadyOpen = 8;

}  // namespace

// Each call of the maker builds a new pair on the same state, so counters run on across reopened
// cameras, while the open flag and frame pacing start afresh.
TQuantoDriverMaker TQuantoSim::maker(std::shared_ptr<TState> state) {
    return [state] {
        TQuantoDriver driver;
        driver.server = std::make_unique<TQuantoServerSim>(state);
        driver.video = std::make_unique<TQuantoVideoSim>(state);
        return driver;
    };
}

TQuantoDriver TQuantoSim::make() { return maker(std::make_shared<TState>())(); }

uint16_t TQuantoSim::scene(int64_t n, int32_t x, int32_t y, int32_t columns, int32_t rows) {
    // a disc at body temperature moving right across a background that
    // warms towards the bottom
    const int32_t radius = std::max(1, std::min(columns, rows) / 8);
    // At 320 x 240 the radius is 30 and the centre moves 4 pixels a frame, back to the left edge
    // every 80 frames. The test of columns avoids a modulo by zero.
    const int64_t cx = columns > 0 ? (n * 4) % columns : 0;
    const int64_t cy = rows / 2;
    const int64_t dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy <= int64_t(radius) * radius) return 12000;
    // With 240 rows this runs from 6000 at the top through 7000 at row 120 to 7991 at row 239,
    // within 14 bits.
    return uint16_t(6000 + (rows > 0 ? int64_t(y) * 2000 / rows : 0));
}

int32_t TQuantoServerSim::queryDevice(int32_t index, std::string& connection) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (index < 0) return m_state->initStatus;
    if (m_state->findStatus < 0) return m_state->findStatus;
    connection = m_state->connection;
    return m_state->findStatus;
}

int32_t TQuantoServerSim::openComm(const std::string&) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->commStatus;
}

int32_t TQuantoServerSim::getFPATemp(int16_t& tenths) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    ++m_state->fpaReads;
    // A failed read is counted but leaves the caller's value alone.
    if (m_state->fpaStatus >= 0) tenths = m_state->fpaTenths;
    return m_state->fpaStatus;
}

int32_t TQuantoServerSim::triggerFFC() {
    std::lock_guard<std::mutex> hold(m_state->lock);
    ++m_state->ffcTriggers;
    return m_state->ffcStatus;
}

int32_t TQuantoServerSim::setFFCMode(int32_t mode) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->ffcModes.push_back(mode);
    return m_state->ffcStatus;
}

int32_t TQuantoVideoSim::openVideo(const std::string& left, const std::string& right, int32_t& handle) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (m_state->openStatus != 0) return m_state->openStatus;
    if (m_videoOpen) return kAlreadyOpen;
    m_state->leftPart = left;
    m_state->rightPart = right;
    m_videoOpen = true;
    handle = TQuantoSim::HANDLE;
    return 0;
}

int32_t TQuantoVideoSim::initVideo(int32_t handle, int32_t, int32_t format) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (!m_videoOpen || handle != TQuantoSim::HANDLE) return kNotOpen;
    m_state->videoFormat = format;
    return m_state->formatStatus;
}

int32_t TQuantoVideoSim::getFrameSize(int32_t handle, int32_t, int32_t& rows, int32_t& columns) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (!m_videoOpen || handle != TQuantoSim::HANDLE) return kNotOpen;
    rows = m_state->rows;
    columns = m_state->columns;
    // Only a successful query fixes the size grabFrame writes. Later changes to the state's rows
    // or columns therefore cannot outgrow the buffer the caller sized from this answer.
    if (m_state->sizeStatus == 0) {
        m_rows = rows;
        m_columns = columns;
    }
    return m_state->sizeStatus;
}

int32_t TQuantoVideoSim::grabFrame(int32_t handle, int32_t, uint16_t* pixels) {
    double fps = 25.0;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        if (!m_videoOpen || handle != TQuantoSim::HANDLE) return kNotOpen;
        fps = m_state->framesPerSecond;
    }
    // frames come at a steady rate; a caller that fell behind gets the next
    // one at once and the rate starts again from there
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(fps, 0.1)));
    // At 25 frames a second the period is 40 ms. A caller 30 ms late keeps the old schedule, with
    // the next frame due 10 ms later; one 100 ms late restarts it from now, so missed frames do
    // not come in a burst.
    const auto now = std::chrono::steady_clock::now();
    if (m_next < now - period) m_next = now;
    std::this_thread::sleep_until(m_next);
    m_next += period;

    // The picture closure runs under this lock and must not take it again. The frame is filled and
    // counted even when grabStatus reports a failure.
    std::lock_guard<std::mutex> hold(m_state->lock);
    const int64_t n = m_state->framesGrabbed++;
    if (m_state->picture) {
        m_state->picture(n, pixels, m_columns, m_rows);
    } else {
        for (int32_t y = 0; y < m_rows; ++y)
            for (int32_t x = 0; x < m_columns; ++x)
                pixels[int64_t(y) * m_columns + x] = TQuantoSim::scene(n, x, y, m_columns, m_rows);
    }
    return m_state->grabStatus;
}

int32_t TQuantoVideoSim::closeVideo(int32_t handle) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (!m_videoOpen || handle != TQuantoSim::HANDLE) return kNotOpen;
    ++m_state->videoCloses;
    // A failing close is counted, but the video stays open, so a later openVideo on it gives
    // kAlreadyOpen.
    if (m_state->closeStatus != 0) return m_state->closeStatus;
    m_videoOpen = false;
    return 0;
}

}  // namespace ko
