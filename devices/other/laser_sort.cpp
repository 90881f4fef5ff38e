/*
 * Turns live camera frames into tracked cells and drags sorted cells to a zone with a laser that
 * is steered through shared variables. A frame runs the detection chain in a pool job; the sorting
 * job takes cells from the chain's last stage, converts their centres to laser coordinates and
 * starts a move job for each one. A four-click calibration supplies the conversion and the zones,
 * which are kept in the settings between runs. m_jobs guards the job references and the move
 * target, m_calib the calibration, the zones and the rule's values. Job bodies take these locks
 * themselves, so a job's end is waited for with neither held.
 */
#include "devices/other/laser_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/int_cast.h"
#include "base/logger.h"
#include "config/dynvar.h"
#include "config/registry.h"
#include "config/typed_vars.h"

namespace ko {

namespace {

Logger& log() {
    static Logger l("TLaserSort");
    return l;
}

constexpr TColor kGreen = 0x008000;

// A calibration value as the settings keep it: millionths, truncated.
int32_t millionths(float value) {
    // The constructor multiplies by 0.000001 to undo this: 0.5 is kept as 500000. The fraction
    // past the sixth decimal is cut off, not rounded.
    const double v = std::trunc(double(value) * 1000000.0);
    // Written as a negated comparison so that NaN, which fails every comparison, also lands on the
    // lower limit instead of reaching the integer cast.
    if (!(v >= double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
    if (v > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// The laser's variable of that name and type below "verdilux.unknown".
template <class T>
T* laserVar(const char* name) {
    // Null when the root, the node or the name is missing, or when the variable has another type
    // than T; callers test the pointer before they use it.
    TNamed* root = var::root();
    if (!root) return nullptr;
    TNamed* unknown = root->find("verdilux.unknown");
    return unknown ? dynamic_cast<T*>(unknown->find(name)) : nullptr;
}

}  // namespace

// ---- calibration window ----------------------------------------------------------

void TLaserSortCalib::start() {
    m_page = 0;
    // The step runs one ahead of the page: it names the click awaited, while page 0 already shows
    // that click's instructions.
    m_step = 1;
    m_visible = true;
    m_message.clear();
    changed();
}

void TLaserSortCalib::next() {
    // After start() the pairs of page and step are 0/1, 1/2, 2/3 and 3/4; the next call hides the
    // window and leaves both numbers as they are.
    if (m_step >= 4) m_visible = false;
    if (m_visible) {
        m_page = m_step;
        ++m_step;
    }
    changed();
}

void TLaserSortCalib::hide() {
    if (!m_visible) return;
    m_visible = false;
    changed();
}

void TLaserSortCalib::setMessage(const std::string& text) {
    m_message = text;
    changed();
}

namespace {

// Function statics are built on first use, so a maker can be installed even while other globals
// are still being initialised.
std::mutex& makerLock() {
    static std::mutex m;
    return m;
}

TLaserSortCalib::TWindowMaker& windowMaker() {
    static TLaserSortCalib::TWindowMaker maker;
    return maker;
}

}  // namespace

void TLaserSortCalib::setWindowMaker(TWindowMaker maker) {
    std::lock_guard<std::mutex> hold(makerLock());
    windowMaker() = std::move(maker);
}

TLaserSortCalib::~TLaserSortCalib() = default;

void TLaserSortCalib::changed() {
    // The window is made lazily, at the first change while visible; a message set while hidden
    // creates none. With no maker installed the state works the same without a window.
    if (!m_window && m_visible) {
        TWindowMaker maker;
        {
            // The maker is copied under the lock and called after it is released, so a maker that
            // itself calls setWindowMaker does not deadlock.
            std::lock_guard<std::mutex> hold(makerLock());
            maker = windowMaker();
        }
        if (maker) m_window = maker(*this);
    }
    if (m_window) m_window->follow();
}

const char* TLaserSortCalib::pageCaption(int32_t page) {
    switch (page) {
        case 0: return "Step1";
        case 1: return "Step3";
        case 2: return "Destination A";
        case 3: return "Destination B";
        default: return "";
    }
}

const char* TLaserSortCalib::pageLine(int32_t page, int32_t line) {
    switch (page * 2 + line) {
        case 0: return "1) Move laser to the upper left corner";
        case 1: return "2) Cllick with shift key on the Laser position";
        case 2: return "1) Move laser to the down right corner";
        case 3: return "2) Cllick with shift key on the Laser position";
        case 4: return "Cllick with shift key on target zone A";
        case 6: return "Cllick with shift key on target zone B";
        default: return "";
    }
}

// ---- sorter ----------------------------------------------------------------------

TLaserSort::TLaserSort() : m_rule(std::make_unique<TSortRule>(200, 1000)), m_display(new TAreaList) {
    // A failure while reading does not stop construction: values read so far stay, the others keep
    // their member defaults.
    try {
        verdilux::TRegIniFile reg;
        m_ax = float(reg.ReadInteger("LaserSort", "ax", 0) * 0.000001);
        m_bx = float(reg.ReadInteger("LaserSort", "bx", 0) * 0.000001);
        m_ay = float(reg.ReadInteger("LaserSort", "ay", 0) * 0.000001);
        m_by = float(reg.ReadInteger("LaserSort", "by", 0) * 0.000001);
        const int32_t speed = reg.ReadInteger("LaserSort", "speed", 10);
        if (speed >= 1)
            m_speed = speed;
        else
            log().warn("speed %d is refused: the laser moves in steps of 10", speed);
        m_zoneA = {reg.ReadInteger("ZoneA", "x", 0), reg.ReadInteger("ZoneA", "y", 0)};
        m_zoneB = {reg.ReadInteger("ZoneB", "x", 0), reg.ReadInteger("ZoneB", "y", 0)};
    } catch (const std::exception& e) {
        log().error("settings not read: %s", e.what());
    }
}

TLaserSort::~TLaserSort() {
    // every job reads this sorter: all are cancelled, then each is waited for
    m_sorting = false;
    std::vector<TRunning> jobs;
    {
        // The references are copied and the lock is released before waiting, because a move body
        // takes m_jobs as it ends. A move that the sorting job starts after this copy is covered
        // too: that job waits for its own move before its body ends.
        std::lock_guard<std::mutex> hold(m_jobs);
        jobs = m_stoppedSorts;
        jobs.insert(jobs.end(), {m_sortJob, m_moveJob, m_frameJob});
    }
    for (TRunning& job : jobs)
        if (!job.empty()) job.job->cancel();
    for (TRunning& job : jobs) waitBody(job);
}

TLaserSort::TRunning TLaserSort::startRunning(std::function<void(TJob&)> body, TSyncCallback finish) {
    TRunning running;
    running.done = std::make_shared<TDone>();
    running.job = startJob(
        [body = std::move(body), done = running.done](TBase* sender) {
            // A destructor reports the end, so waiters are released whether the body returns,
            // throws or is skipped because the job was already cancelled. The flag is set before
            // the event, so a woken waiter finds it true.
            struct Signal {
                TDone& done;
                ~Signal() {
                    {
                        std::lock_guard<std::mutex> hold(done.lock);
                        done.ended = true;
                    }
                    done.event.set();
                }
            } signal{*done};
            TJob* self = checkedCast<TJob>(sender);
            if (!self->isCancelled()) body(*self);
        },
        std::move(finish), nullptr, PRIORITY_NORMAL);
    return running;
}

// Returns at once for a TRunning that was never started. Do not call it with m_jobs held: the body
// being waited for may need that lock to finish.
void TLaserSort::waitBody(const TRunning& running) {
    if (!running.done) return;
    waitFor(running.done->event.handle(), -1);
    std::lock_guard<std::mutex> hold(running.done->lock);
}

bool TLaserSort::bodyEnded(const TRunning& running) {
    if (!running.done) return true;
    std::lock_guard<std::mutex> hold(running.done->lock);
    return running.done->ended;
}

void TLaserSort::cancelAndWait(TRunning& running) {
    if (running.empty()) return;
    running.job->cancel();
    waitBody(running);
}

bool TLaserSort::open() {
    m_enabled = true;
    return true;
}

void TLaserSort::close() {
    m_enabled = false;
    TRunning frame;
    {
        // The reference is taken out under the lock and waited for outside it, and the listeners
        // are told after that job's body has ended. A running move or sorting job is left alone
        // here.
        std::lock_guard<std::mutex> hold(m_jobs);
        frame = m_frameJob;
        m_frameJob = {};
    }
    cancelAndWait(frame);
    OnDispose.each([] { log().error("OnDispose() -> exception"); }, this);
}

bool TLaserSort::isProcessing() const {
    std::lock_guard<std::mutex> hold(m_jobs);
    return !m_frameJob.empty();
}

void TLaserSort::processFrame(const TFrameData& frame) {
    std::lock_guard<std::mutex> hold(m_jobs);
    if (!m_frameJob.empty()) return;
    // The chain reads m_frame without a lock, which works because the frame is replaced only while
    // no frame job is recorded.
    m_frame = frame;
    // The callback may be delivered after the sorter is gone, so it tests this weak reference
    // before it touches any member.
    std::weak_ptr<int> alive = m_alive;
    m_frameJob = startRunning([this](TJob& job) { runChain(job); },
                              [this, alive](TBase*) {
                                  if (alive.expired()) return;
                                  std::lock_guard<std::mutex> hold(m_jobs);
                                  m_frameJob = {};
                              });
}

void TLaserSort::runChain(TJob&) {
    // The order matters: each stage reads the result of the one before it, and the area stage also
    // goes back to the frame for its pixels.
    levelDetect.detect(m_frame);
    solidDetect.detect(levelDetect);
    areaDetect.detect(solidDetect, m_frame);
    TSortRule rule(0, 0);
    {
        // The rule's values are copied so that setSortRule can change them during a run and the
        // comparison works without holding m_calib.
        std::lock_guard<std::mutex> hold(m_calib);
        rule.minSize = m_rule->minSize;
        rule.minMean = m_rule->minMean;
    }
    compareDetect.compare(areaDetect, &rule);
}

void TLaserSort::refreshCells() { m_display = compareDetect.getAreas(); }

float TLaserSort::ax() const {
    std::lock_guard<std::mutex> hold(m_calib);
    return m_ax;
}
float TLaserSort::bx() const {
    std::lock_guard<std::mutex> hold(m_calib);
    return m_bx;
}
float TLaserSort::ay() const {
    std::lock_guard<std::mutex> hold(m_calib);
    return m_ay;
}
float TLaserSort::by() const {
    std::lock_guard<std::mutex> hold(m_calib);
    return m_by;
}
TPoint TLaserSort::zoneA() const {
    std::lock_guard<std::mutex> hold(m_calib);
    return m_zoneA;
}
TPoint TLaserSort::zoneB() const {
    std::lock_guard<std::mutex> hold(m_calib);
    return m_zoneB;
}

// With a = 0.5 and b = 20, laser 101 gives 70.5 and so pixel 70; pixelToLaser turns 70 back into
// 100. Truncation can thus cost a unit on a round trip.
TPoint TLaserSort::laserToPixel(int32_t lx, int32_t ly) const {
    std::lock_guard<std::mutex> hold(m_calib);
    // the calibration comes from the settings: a point it maps beyond the
    // integers is held at their limits
    return {ko::truncToInt32(float(lx) * m_ax + m_bx), ko::truncToInt32(float(ly) * m_ay + m_by)};
}

TPoint TLaserSort::pixelToLaser(int32_t px, int32_t py) const {
    std::lock_guard<std::mutex> hold(m_calib);
    TPoint p;
    if (m_ax != 0) p.x = ko::truncToInt32((float(px) - m_bx) / m_ax);
    if (m_ay != 0) p.y = ko::truncToInt32((float(py) - m_by) / m_ay);
    return p;
}

TPoint TLaserSort::getLaserPosition() {
    TPoint p;
    if (TIntVar* x = laserVar<TIntVar>("X")) p.x = x->getValue();
    if (TIntVar* y = laserVar<TIntVar>("Y")) p.y = y->getValue();
    return p;
}

bool TLaserSort::isLaserOn() {
    TBoolVar* on = laserVar<TBoolVar>("Laser1");
    return on && on->getValue();
}

void TLaserSort::setLaser(int32_t lx, int32_t ly, bool on) {
    if (TBoolVar* laser = laserVar<TBoolVar>("Laser1")) laser->set(on);
    if (TIntVar* x = laserVar<TIntVar>("X")) x->set(lx);
    if (TIntVar* y = laserVar<TIntVar>("Y")) y->set(ly);
}

void TLaserSort::moveTo(int32_t lx, int32_t ly) { startMove(lx, ly); }

// Returns its own copy of the new job, so runSorting can wait for exactly the move it started even
// if m_moveJob has been replaced by then.
TLaserSort::TRunning TLaserSort::startMove(int32_t lx, int32_t ly) {
    TRunning running;
    {
        std::lock_guard<std::mutex> hold(m_jobs);
        running = m_moveJob;
    }
    // Done without m_jobs, since the old move takes that lock in its last action.
    cancelAndWait(running);
    // Held across the start and the assignment: a move that finishes at once must wait here before
    // clearing m_moveJob, otherwise its finished job would be stored afterwards and isMoving would
    // stay true.
    std::lock_guard<std::mutex> hold(m_jobs);
    m_target = {lx, ly};
    const TPoint target = m_target;
    m_moveJob = startRunning([this, target](TJob& job) { runMove(job, target); }, nullptr);
    return m_moveJob;
}

void TLaserSort::runMove(TJob& job, TPoint target) {
    // Clears m_moveJob on any way out, but only if it still names this job, so a newer move is not
    // forgotten. It runs before the end of the body is signalled, so a waiter does not find this
    // move still recorded.
    struct Empty {
        TLaserSort& sorter;
        TJob& job;
        ~Empty() {
            std::lock_guard<std::mutex> hold(sorter.m_jobs);
            if (sorter.m_moveJob.job.get() == &job) sorter.m_moveJob = {};
        }
    } empty{*this, job};
    // Read once: a setSpeed during the move takes effect with the next one.
    const float speed = float(m_speed.load());
    const TPoint c = getLaserPosition();
    // the target may be a zone of the settings anywhere in the integers:
    // the way there is reckoned in doubles
    const double dx = double(target.x) - double(c.x), dy = double(target.y) - double(c.y);
    const double distance = std::sqrt(double(float(dx) * float(dx) + float(dy) * float(dy)));
    // Rounds to the nearest count. From (0,0) to (30,40) at speed 10 the distance is 50, giving 5
    // steps, the first at (6,8). A distance below half the speed gives 0 steps, so the loop and
    // its division are skipped and just the final jump remains.
    const int32_t steps = ko::truncToInt32(float(distance) / speed + 0.5f);
    for (int32_t i = 1; i <= steps && !job.isCancelled(); ++i)
        setLaser(ko::truncToInt32(c.x + 0.5 + double(i) * dx / steps), ko::truncToInt32(c.y + 0.5 + double(i) * dy / steps),
                 true);
    // A cancelled move skips this, so the laser keeps the position and switch state of its last
    // step.
    if (!job.isCancelled()) setLaser(target.x, target.y, false);
}

TPoint TLaserSort::moveTarget() const {
    std::lock_guard<std::mutex> hold(m_jobs);
    return m_target;
}

bool TLaserSort::isMoving() const {
    std::lock_guard<std::mutex> hold(m_jobs);
    return !m_moveJob.empty();
}

void TLaserSort::waitMove() {
    TRunning running;
    {
        std::lock_guard<std::mutex> hold(m_jobs);
        running = m_moveJob;
    }
    waitBody(running);
}

void TLaserSort::setSpeed(int32_t speed) {
    // runMove divides by the speed, so zero must not get in.
    if (speed < 1) {
        log().warn("setSpeed -> %d is refused: the speed stays %d", speed, m_speed.load());
        return;
    }
    m_speed = speed;
}

void TLaserSort::setSortRule(TSortRule* rule) {
    // Takes ownership at once, so the rule is freed on each path; null is ignored. The values are
    // copied into the existing object, which keeps references from getSortRule valid.
    std::unique_ptr<TSortRule> given(rule);
    if (!given) return;
    std::lock_guard<std::mutex> hold(m_calib);
    m_rule->minSize = given->minSize;
    m_rule->minMean = given->minMean;
}

void TLaserSort::startSorting() {
    std::lock_guard<std::mutex> hold(m_jobs);
    // a second job could never be stopped: one runs at a time
    if (m_sorting) {
        log().debug("startSorting -> already sorting");
        return;
    }
    m_sorting = true;
    m_sortJob = startRunning([this](TJob& job) { runSorting(job); }, nullptr);
}

void TLaserSort::stopSorting() {
    TRunning running;
    {
        std::lock_guard<std::mutex> hold(m_jobs);
        m_sorting = false;
        running = m_sortJob;
        m_sortJob = {};
        // Stopped jobs whose body has ended are dropped here, which keeps the list from growing
        // over repeated starts and stops. The one being stopped is kept so the destructor can wait
        // for it; this call itself does not wait.
        std::erase_if(m_stoppedSorts, [](const TRunning& r) { return bodyEnded(r); });
        if (!running.empty()) m_stoppedSorts.push_back(running);
    }
    // the job ends after its running move, which goes on
    if (!running.empty()) running.job->cancel();
}

void TLaserSort::runSorting(TJob& job) {
    while (!job.isCancelled()) {
        bool found = false;
        TPoint cell, zone;
        // Picks the unflagged cell of a positive group with the greatest centre x. With centres at
        // 40, 90 and 90 the first 90 wins, as the comparison is strict; a centre at x 0 is not
        // picked. The centre and zone are copied out, so nothing of the list is used after the
        // call.
        compareDetect.withCells([&](TAreaList& cells) {
            TAreaInfo* pick = nullptr;
            int32_t column = 0;
            for (const iptr<TAreaInfo>& c : cells)
                if (!c->flag && c->group > 0 && c->getCenter().x > column) {
                    pick = c.get();
                    column = pick->getCenter().x;
                }
            if (!pick) return;
            // Marks the cell as taken, so later rounds pass over it.
            pick->flag = true;
            found = true;
            cell = pick->getCenter();
            zone = pick->group == 1 ? zoneA() : zoneB();
        });
        if (!found) {
            job.wait(100);
            continue;
        }
        // the frame's rows are half the picture's
        const TPoint laser = pixelToLaser(cell.x, 2 * cell.y);
        setLaser(laser.x, laser.y, false);
        const TRunning move = startMove(zone.x, zone.y);
        waitBody(move);
    }
}

// Clicks are ignored while the window is hidden. A call with start begins again from any step and
// does not use its coordinates.
void TLaserSort::calibrationClick(int32_t x, int32_t y, bool start) {
    if (!m_dialog.isVisible() && !start) return;
    if (start) {
        m_dialog.start();
        return;
    }
    switch (m_dialog.step()) {
        case 1:
        case 2: {
            // Pairs the clicked picture point with the laser's current variables, so the laser
            // must already stand at the clicked spot.
            const TPoint laser = getLaserPosition();
            TPicturePoint& p = m_dialog.step() == 1 ? m_p1 : m_p2;
            p = {float(x), float(y), float(laser.x), float(laser.y)};
            if (m_dialog.step() == 2) computeCalibration();
            break;
        }
        case 3: {
            // Uses the calibration computed in step 2. The conversion comes before the lock
            // because pixelToLaser takes m_calib itself and the mutex is not recursive.
            const TPoint zone = pixelToLaser(x, y);
            std::lock_guard<std::mutex> hold(m_calib);
            m_zoneA = zone;
            break;
        }
        case 4: {
            const TPoint zone = pixelToLaser(x, y);
            {
                std::lock_guard<std::mutex> hold(m_calib);
                m_zoneB = zone;
            }
            saveZones();
            break;
        }
        default: break;
    }
    m_dialog.next();
}

void TLaserSort::computeCalibration() {
    // equal laser coordinates at both points say nothing about that axis: it
    // keeps the calibration it had, and the window says so
    std::string refused;
    {
        std::lock_guard<std::mutex> hold(m_calib);
        if (m_p1.lx != m_p2.lx) {
            // Puts a line through the two points. Laser 200 at pixel 120 and laser 600 at pixel
            // 320 give a = -200 / -400 = 0.5 and b = 120 - 100 = 20.
            m_ax = (m_p1.px - m_p2.px) / (m_p1.lx - m_p2.lx);
            m_bx = m_p1.px - (m_p1.px - m_p2.px) * m_p1.lx / (m_p1.lx - m_p2.lx);
        } else {
            refused = "x";
        }
        if (m_p1.ly != m_p2.ly) {
            m_ay = (m_p1.py - m_p2.py) / (m_p1.ly - m_p2.ly);
            m_by = m_p1.py - (m_p1.py - m_p2.py) * m_p1.ly / (m_p1.ly - m_p2.ly);
        } else {
            refused += refused.empty() ? "y" : " and y";
        }
    }
    if (!refused.empty()) {
        const std::string text = "The laser did not move along " + refused + ": its old calibration is kept";
        log().warn("computeCalibration -> %s", text.c_str());
        m_dialog.setMessage(text);
    }
    try {
        verdilux::TRegIniFile reg;
        // The getters lock m_calib, so this runs after the scope above has closed. An axis that
        // was refused writes its old values back.
        reg.WriteInteger("LaserSort", "ax", millionths(ax()));
        reg.WriteInteger("LaserSort", "bx", millionths(bx()));
        reg.WriteInteger("LaserSort", "ay", millionths(ay()));
        reg.WriteInteger("LaserSort", "by", millionths(by()));
    } catch (const std::exception& e) {
        log().error("computeCalibration -> %s", e.what());
    }
}

void TLaserSort::saveZones() {
    try {
        verdilux::TRegIniFile reg;
        const TPoint a = zoneA(), b = zoneB();
        reg.WriteInteger("ZoneA", "x", a.x);
        reg.WriteInteger("ZoneA", "y", a.y);
        reg.WriteInteger("ZoneB", "x", b.x);
        reg.WriteInteger("ZoneB", "y", b.y);
    } catch (const std::exception& e) {
        log().error("saveZones -> %s", e.what());
    }
}

void TLaserSort::paintOverlay(TCanvas& canvas, int32_t height) {
    const TBrushStyle brush = canvas.Brush.Style;
    canvas.Brush.Style = bsClear;
    auto circle = [&](TPoint c) {
        // a point at the integers' limits still has its whole box in them
        const auto held = [](int32_t v) { return std::clamp(v, INT32_MIN + 10, INT32_MAX - 10); };
        c = {held(c.x), held(c.y)};
        canvas.ellipse(c.x - 10, c.y - 10, c.x + 10, c.y + 10);
    };
    const TPoint laser = getLaserPosition();
    canvas.Pen.Color = clWhite;
    canvas.Pen.Width = isLaserOn() ? 3 : 1;
    // Laser and zones are kept in laser units and are converted at painting, so a new calibration
    // moves the circles at the next paint.
    circle(laserToPixel(laser.x, laser.y));
    canvas.Pen.Width = 1;
    canvas.Pen.Color = kGreen;
    const TPoint a = zoneA(), b = zoneB();
    circle(laserToPixel(a.x, a.y));
    canvas.Pen.Color = clRed;
    circle(laserToPixel(b.x, b.y));
    canvas.Pen.Color = clWhite;
    canvas.moveTo(100, 0);
    canvas.lineTo(100, height);
    canvas.Brush.Style = brush;
}

std::string TLaserSort::cellInfo(const TAreaInfo& cell) {
    return "Size:" + std::to_string(cell.pixelCount()) + "  Avg:" + std::to_string(int32_t(std::trunc(cell.mean + 0.5))) +
           " Group:" + std::to_string(cell.group);
}

void TLaserSort::paintCells(TCanvas& canvas, double xFactor, double yFactor, int32_t zoom) {
    // Holds its own reference, so the list stays alive through the loop even if refreshCells
    // replaces m_display.
    const iptr<TAreaList> cells = m_display;
    for (const iptr<TAreaInfo>& cell : *cells) {
        cell->paintOutline(canvas, float(xFactor), float(yFactor), zoom);
        cell->paintLabel(canvas, float(xFactor), float(yFactor), zoom, cellInfo(*cell));
    }
}

}  // namespace ko
