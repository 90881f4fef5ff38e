// One camera mode as the camera definitions file "verdilux.xml" describes it:
// a handle on the mode's XML element with typed questions, each answering a
// missing element or attribute with a fixed default, and the small
// per-device files named after the mode's "id" (pixel size, filter list,
// flat-field calibrations, infrared calibration, bad pixels).
//
// A description does not own its node: it is valid while the XML tree that
// holds the node lives (the camera's description document).
//
// The "id" names files and the "protocol" of "Chlorophyl" names a file in
// the protocols folder; both may come from a network camera's own answer,
// so an id must stay one file name (not empty, no '/' or '\\', no "..", no
// control characters; "0x10" is fine) and a protocol a plain file name, or
// the file operations refuse them (a refused id is a warning naming it).
#pragma once

#include <string>

#include "base/frame_data.h"
#include "base/stream.h"
#include "base/xml/xml_tree.h"
#include "protocol/light_inc.h"

namespace verdilux {

class TDeviceInfo {
public:
    // One light calibration ("Light" child of "Calibration").
    struct PARAM {
        std::string caption;
        std::string type;
        int32_t mask = 0;
        int32_t percent = 100;
    };

    TDeviceInfo() = default;
    explicit TDeviceInfo(ko::TXmlNode* node) : node(node) {}
    TDeviceInfo(const TDeviceInfo& other) = default;
    TDeviceInfo& operator=(const TDeviceInfo& other) = default;

    ko::TXmlNode* getNode() const { return node; }
    bool empty() const { return node == nullptr; }

    // Raise "TDeviceInfo::getName Node is NULL" / "... Can not find name",
    // "TDeviceInfo::getID Node is NULL" / "... Can not find ID".
    std::string getName() const;
    int getID() const;

    bool getShutterLimit(int& limit) const;
    bool getCommSpeed(int& speed) const;
    int getXYLimits(int& minX, int& maxX, int& minY, int& maxY, int& minZ, int& maxZ) const;
    int getXYMask() const;
    int getAxioType() const;
    int hasWebCam() const;
    int getExtraLights(std::string& lights) const;
    int getLaserSortType() const;
    std::string getPlcAddr() const;
    int getPlcType() const;
    std::string getRfidPort() const;
    int getQuantoType(std::string& type) const;
    std::string getChlorophylLight() const;
    double getKoefA() const;
    double getKoefB() const;
    std::string chlorophylProtocol() const;
    // The filter kind: 0 own wheel, 1 Olympus, 3 Zeiss, -1 none; the list
    // from the filter file, which the first call seeds from "value".
    int filter(std::string& list) const;
    void setFilterName(const std::string& list) const;

    bool pixelPS(double& size) const;
    bool setPixelPS(double size) const;
    bool calibration(ko::TFrameData& frame, const std::string& type) const;
    bool setCalibration(ko::TFrameData& frame, const std::string& type) const;
    int getLightCalibrationCount() const;
    void getLightCalibration(int index, PARAM& param) const;
    bool getIRCalibration(float& factor, float& offset, float& third) const;
    bool setIRCalibration(float factor, float offset, float third) const;
    bool getBadPixels(ko::TStorable& list) const;
    bool setBadPixels(ko::TStorable& list) const;

    // Channel index of a light or switch output name, -1 for an unknown one.
    static int getOutputIndex(const std::string& name);
    // The output's name at that index of the table, "" outside it.
    static const char* getOutputName(int index);

    // The part of the own controllers an output channel drives, where both
    // controllers have it: an event bit ("event_bit0".."event_bit15", there
    // is no bit 7), an AD5311 converter ("ad5311_0".."ad5311_3") or a DAC
    // register ("dac_adr_<unit>_reg_<index>"). The other channels are NONE:
    // each controller sends them its own way.
    struct OUTPUT_PORT {
        enum Kind { NONE, EVENT, AD5311, DAC } kind = NONE;
        int unit = 0;   // the DAC's address
        int index = 0;  // event bit, converter or DAC register
    };
    static OUTPUT_PORT getOutputPort(int channel);

    // A description built from a network camera's answer rather than the
    // local definitions file: outside equipment it names (PLC, RFID reader)
    // is not opened. Copies carry the flag.
    bool isLocal() const { return local; }
    void setLocal(bool value) { local = value; }

private:
    ko::TXmlNode* child(const char* name) const;
    bool attribute(const char* element, const char* name, std::string& value) const;
    // The "id" text; raises the attribute-list error without one. False
    // (logged as a warning, nothing raised) when it cannot end a file name.
    bool idText(std::string& id) const;

    ko::TXmlNode* node = nullptr;
    bool local = true;
};

// The description's node as the light include generator reads it.
class TDeviceModeNode : public TModeNode {
public:
    explicit TDeviceModeNode(const ko::TXmlNode* node) : m_node(node) {}
    int count() const override;
    std::string getName(int index) const override;
    bool getAttribute(int index, const std::string& name, std::string& value) const override;

private:
    const ko::TXmlNode* m_node;
};

}  // namespace verdilux
