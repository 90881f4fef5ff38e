// The motorised Axio stand behind its CAN29 gateway (node 0x19): three axes
// (stage X, stage Y, focus Z) moved by a job to the targets other threads
// set, eight optional stand parts, the stand's lease-based axis lock and the
// finding of each axis's hardware stops. Logger "TAxio".
//
// A stand that is not open answers as an absent one: no part exists, every
// getter and setter gives false at once, the stops are unknown. The public
// operations the adaptors call are virtual, so tests may hand their own.
//
// `verdilux::TAxioAdaptor` binds the stand to the "verdilux.axio" variables
// and reads the router input's 'A' frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/logger.h"
#include "base/object.h"
#include "devices/other/can29.h"
#include "devices/other/run_job.h"

namespace verdilux {

struct AxioVar;
class TOvuRouter;

class TAxio : public virtual ko::TBase {
public:
    enum { X = 0, Y = 1, Z = 2 };
    // The stand parts, in the order they are asked at open.
    enum Part { REFLECTOR_TURRET, FIELD_DIAPH, LAMP_INTENS, TRANS_FIELD, REFL_SHUTTER, SIDE_PORT, TV_TUBE, EXT_FILTER, PARTS };
    enum : uint8_t { NODE = 0x19, AXIS_X = 0x26, AXIS_Y = 0x27, AXIS_Z = 0x0F };
    enum : int32_t { STOP_UNKNOWN = 100000000 };

    TAxio();
    ~TAxio() override;

    // Opens the port, asks the stand and its parts, sets up the axes and
    // starts the move job; false when the port does not open or the stand
    // does not answer.
    virtual bool open(const std::string& port);
    // Ends the move job and the node's receiver (waiting for both), then
    // closes the port.
    virtual void close();
    bool isOpen() const { return m_handle >= 0; }

    // Axis index 0..2.
    virtual bool setTarget(int axis, int32_t value);
    virtual int32_t getTarget(int axis);
    virtual int32_t getLowerStop(int axis);
    virtual int32_t getUpperStop(int axis);
    // Both stops of the axis below 100,000,000 in magnitude.
    bool stopsKnown(int axis);

    // Parts: false at once when the part does not exist.
    virtual bool getReflectorTurret(int& minimum, int& maximum, int& position);
    virtual bool getFieldDiaph(int& minimum, int& maximum, int& position);
    virtual bool getLampIntens(int& minimum, int& maximum, int& position);
    virtual bool getTransField(int& minimum, int& maximum, int& position);
    virtual bool getTVTube(int& minimum, int& maximum, int& position);
    virtual bool getExtFilter(int& minimum, int& maximum, int& position);
    virtual bool getReflShutter(bool& on);
    virtual bool getSidePort(bool& on);
    virtual bool setReflectorTurret(int position);
    virtual bool setFieldDiaph(int position);
    virtual bool setLampIntens(int position);
    virtual bool setTransField(int position);
    virtual bool setExtFilter(int position);
    virtual bool setReflShutter(bool on);
    virtual bool setSidePort(bool on);
    virtual bool setTVTube(bool on);

    // Stand messages.
    bool existDevice();
    bool existDevice(uint8_t group, uint8_t which);
    bool getPosition(uint8_t axisId, int32_t& position);
    bool setPosition(uint8_t axisId, int32_t position);
    bool getMiscPosition(uint8_t group, uint8_t which, int& position);
    bool getMiscMaxPosition(uint8_t group, uint8_t which, int& maximum);
    bool setMiscPosition(uint8_t group, uint8_t which, int position);
    bool getHardwareStop(uint8_t axisId, bool upper, int32_t& stop);
    bool findHardwareStop(uint8_t axisId, bool upper, int32_t& stop);
    bool lockDevice(uint8_t axisId);
    bool unlockDevice();
    bool renewLease();

    bool exists(Part part) const { return m_exists[part]; }
    bool isLocked() const { return m_locked; }
    bool hasMoveJob() const { return m_moveJob.exists(); }
    can29::TCanNode& node() { return m_node; }

    // Time-outs (ms): ordinary replies, the search of a hardware stop; the
    // move job's turn.
    int replyTimeout = 500;
    int searchTimeout = 300000;
    int moveInterval = 100;

    static const char* axisName(uint8_t axisId);
    static uint8_t axisId(int axis);

protected:
    bool ComOpen(const std::string& port);
    bool init(const std::string& port);
    void setupAxes();
    bool calibrate(int axis);
    void moveJob(ko::TJob& job, std::array<int32_t, 3> sent);
    void onReceive(can29::TCanNode::TPacket& frame);
    bool ranged(Part part, int& minimum, int& maximum, int& position);
    bool twoState(Part part, bool& on);
    bool setTwoState(Part part, bool on);
    bool lockMessage(uint8_t op, bool wait);

    int m_handle = -1;
    int32_t m_lower[3], m_upper[3];
    bool m_exists[PARTS] = {};
    TRunJob m_moveJob;
    int32_t m_target[3] = {0, 0, 0};
    can29::TCanNode m_node;
    std::atomic<bool> m_locked{false};
    std::atomic<uint32_t> m_mask[2] = {0, 0};
    ko::Logger m_log{"TAxio"};
};

// The stand with the binding of the "verdilux.axio" variables.
class TAxioAdaptor : public TAxio {
public:
    // Copies the stand's state into the variables.
    void refresh(AxioVar& vars);
    // Subscribes (on) or removes the change handlers of the eleven variables.
    void bind(AxioVar& vars, bool on);
    // The rest of a router 'A' frame: two code characters and two 16-bit
    // words, low byte first.
    void readRouterA(TOvuRouter& router, AxioVar& vars);
    void readRouterA(const std::function<bool(uint8_t&)>& readByte, AxioVar& vars);
    // The same on six bytes already read.
    void applyRouterA(const uint8_t b[6], AxioVar& vars);

    void onChange(uint8_t code, void* data);

private:
    AxioVar* m_bound = nullptr;
    ko::Logger m_alog{"TAxioAdaptor"};
};

}  // namespace verdilux
