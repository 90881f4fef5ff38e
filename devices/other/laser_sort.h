// The laser cell sorter. It finds and tracks cells in the live frames (the
// chain of devices/other/cell_detect.h on a frame job), paints them and the
// laser over the live picture, and runs a sorting job that takes one sorted
// cell after the other, jumps the laser onto it switched off and drags it
// in steps of the speed to its zone (group 1 to zone A, any other to zone
// B) switched on. The laser is driven only through the camera's variables
// "X", "Y" (integer) and "Laser1" (boolean) below "verdilux.unknown"; while
// one is missing its position reads 0 and it is not set.
//
// The frame, move and sorting jobs run on the pool; setting a laser
// variable waits for its handlers on the main thread, so every wait of the
// sorter for a job's end serves the main thread's calls while it waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/frame_data.h"
#include "base/geometry.h"
#include "base/object.h"
#include "base/thread.h"
#include "devices/other/cell_detect.h"
#include "devices/other/closure_list.h"

namespace ko {

// The calibration's instruction window as a plain state the sorter owns:
// the step counter and whether it shows; each step has its page. A GUI
// installs a window maker (devices/gui/laser_sort_calib.h): the window is
// made when the calibration first starts, is told of every change and
// goes with this state.
class TLaserSortCalib {
public:
    class TWindow {
    public:
        virtual ~TWindow() = default;
        // Follow the state: shown or hidden, page, message.
        virtual void follow() = 0;
    };
    using TWindowMaker = std::function<std::unique_ptr<TWindow>(TLaserSortCalib& state)>;
    // Process-wide; an empty maker: no window (console programs, tests).
    static void setWindowMaker(TWindowMaker maker);

    TLaserSortCalib() = default;
    ~TLaserSortCalib();
    TLaserSortCalib(const TLaserSortCalib&) = delete;
    TLaserSortCalib& operator=(const TLaserSortCalib&) = delete;
    TWindow* window() const { return m_window.get(); }

    // Step 1, page "Step1", shown; the message is cleared.
    void start();
    // Hidden from step 4 on; else the page of the step, and the next step.
    void next();
    // The operator closed the window.
    void hide();
    bool isVisible() const { return m_visible; }
    int32_t step() const { return m_step; }
    // The page shown: 0 "Step1", 1 "Step3", 2 "Destination A", 3 "Destination B".
    int32_t page() const { return m_page; }
    static const char* pageCaption(int32_t page);
    // The two instruction lines of a page (the second empty on the zone pages).
    static const char* pageLine(int32_t page, int32_t line);
    // What the calibration has to tell the operator (empty when nothing).
    const std::string& message() const { return m_message; }
    void setMessage(const std::string& text);

private:
    void changed();

    int32_t m_step = 0;
    int32_t m_page = 0;
    bool m_visible = false;
    std::string m_message;
    std::unique_ptr<TWindow> m_window;
};

class TLaserSort : public virtual TBase {
public:
    // Reads the calibration, speed and zones from the settings.
    TLaserSort();
    // Stops the sorting, move and frame jobs and waits for them.
    ~TLaserSort() override;
    TLaserSort(const TLaserSort&) = delete;
    TLaserSort& operator=(const TLaserSort&) = delete;

    bool open();
    // Disables the sorter, stops the frame job and tells the dispose
    // listeners (a throwing one is logged, "OnDispose() -> exception", and
    // the next is told).
    void close();
    bool isEnabled() const { return m_enabled; }

    // A live frame (main thread): while a frame job runs it is dropped;
    // otherwise it is copied and the detection chain runs on it in a job.
    void processFrame(const TFrameData& frame);
    // The latest tracked list becomes the painted one.
    void refreshCells();
    iptr<TAreaList> displayCells() const { return m_display; }
    // Whether a frame job is running (its end reaches the main thread as a call).
    bool isProcessing() const;

    // Picture = laser x a + b per axis, truncated toward zero; an axis whose
    // factor is 0 converts every picture point to laser 0.
    TPoint laserToPixel(int32_t lx, int32_t ly) const;
    TPoint pixelToLaser(int32_t px, int32_t py) const;
    TPoint getLaserPosition();
    bool isLaserOn();
    // Laser1 = on, then X, then Y.
    void setLaser(int32_t lx, int32_t ly, bool on);
    // Cancels a running move and starts one to the target: steps of the
    // speed with the laser on, then the target with the laser off.
    void moveTo(int32_t lx, int32_t ly);
    // The target of the last move started, and whether one runs.
    TPoint moveTarget() const;
    bool isMoving() const;
    // Main thread: waits (serving its calls) until no move runs.
    void waitMove();

    // Below 1 is refused (logged) and the speed stays.
    void setSpeed(int32_t speed);
    int32_t getSpeed() const { return m_speed; }
    // Copies the rule's size and mean and frees it.
    void setSortRule(TSortRule* rule);
    const TSortRule& getSortRule() const { return *m_rule; }
    // A start while sorting is ignored.
    void startSorting();
    // Ends the sorting job after its running move (which goes on).
    void stopSorting();
    bool isSorting() const { return m_sorting; }

    // The calibration: a call with `start` begins it; then four clicks (the
    // laser's upper left and lower right picture points, zone A, zone B).
    void calibrationClick(int32_t x, int32_t y, bool start);
    TLaserSortCalib& calibrationDialog() { return m_dialog; }
    float ax() const;
    float bx() const;
    float ay() const;
    float by() const;
    TPoint zoneA() const;
    TPoint zoneB() const;

    // The overlay on the live picture (picture coordinates): the laser as a
    // white circle of radius 10 (pen 3 while on), zone A green, zone B red,
    // and a white line at x = 100 down the picture's height.
    void paintOverlay(TCanvas& canvas, int32_t height);
    // The painted cells' outlines and labels ("Size:<n>  Avg:<mean> Group:<g>"
    // under the name) with the view's scale.
    void paintCells(TCanvas& canvas, double xFactor, double yFactor, int32_t zoom);
    // The second label line of a cell.
    static std::string cellInfo(const TAreaInfo& cell);

    // The detection chain (the live page sets the level and minimum size).
    TLevelDetect levelDetect;
    TSolidDetect solidDetect;
    TAreaDetect areaDetect;
    TCompareDetect compareDetect;
    // Told with the sorter when it is closed.
    TClosureList<TLaserSort*> OnDispose;

private:
    struct TPicturePoint {
        float px = 0, py = 0, lx = 0, ly = 0;
    };
    // The end of a job's body: the event, and the lock a waiter takes
    // after it (so the body's writes are seen).
    struct TDone {
        TEvent event;
        std::mutex lock;
        bool ended = false;
    };
    // A job with the end of its body.
    struct TRunning {
        iptr<TJob> job;
        std::shared_ptr<TDone> done;
        bool empty() const { return job.empty(); }
    };
    TRunning startRunning(std::function<void(TJob&)> body, TSyncCallback finish);
    // Cancels the job and waits until its body has ended.
    static void cancelAndWait(TRunning& running);
    static void waitBody(const TRunning& running);
    static bool bodyEnded(const TRunning& running);
    void runChain(TJob& job);
    void runMove(TJob& job, TPoint target);
    void runSorting(TJob& job);
    TRunning startMove(int32_t lx, int32_t ly);
    void computeCalibration();
    void saveZones();

    std::atomic<bool> m_enabled{false};
    float m_ax = 0, m_bx = 0, m_ay = 0, m_by = 0;
    TPicturePoint m_p1, m_p2;
    std::atomic<int32_t> m_speed{10};
    TPoint m_zoneA, m_zoneB;
    std::unique_ptr<TSortRule> m_rule;
    std::atomic<bool> m_sorting{false};
    TFrameData m_frame;
    iptr<TAreaList> m_display;
    TLaserSortCalib m_dialog;

    mutable std::mutex m_calib;  // calibration and zones (the sorting job reads them)
    mutable std::mutex m_jobs;  // the job references and the target
    TRunning m_frameJob, m_moveJob, m_sortJob;
    // sorting jobs stopped while their body may still run: the sorter waits
    // for them before it goes
    std::vector<TRunning> m_stoppedSorts;
    TPoint m_target;
    // The frame job's end reaches the main thread only while the sorter lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace ko
