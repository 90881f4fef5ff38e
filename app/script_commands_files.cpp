// The script commands of the operator's dialogs (repetition, bar code,
// folder and file), the clock text for file names, the stage, protocol
// compiling, the colour and web cameras, bitmap files and the USB
// controller's serial line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/script_commands_impl.h"
#include "base/frame_data.h"
#include "base/platform.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/own/usb_serial_port.h"
#include "devices/own/usbcam.h"
#include "devices/own/webcam.h"
#include "devices/verdilux.h"
#include "experiment/bitmap24.h"
#include "experiment/bmp_file.h"
#include "protocol/protocol_manager.h"
#include "scheme/port.h"
#include "scheme/vector.h"
#include "scripting/msgbus/msg_server.h"

namespace verdilux::cmd {

namespace {

// The pictures the camera commands hand out: 640 x 480, 24 bits in 3 bytes.
constexpr int32_t kPictureWidth = 640;
constexpr int32_t kPictureHeight = 480;
// How long a web camera's preview is given to start before its grab.
constexpr int32_t kWebCamStartMs = 5000;

// The folder both "select-file" and "select-dir" start in: the one either
// chose last, at first the documents folder.
std::string historyPath() { return TRegIniFile().ReadString("History", "Path", getDocumentsDir()); }

// A value of class T; none at all fails as a wrap without object does.
template <class T>
T* objectArg(ko::TBase* value) {
    if (!value) throw Exception("unpack -> ptr = NULL");
    return ko::checkedCast<T>(value);
}

void pushText(TScmCore* core, const std::optional<std::string>& text) {
    if (text)
        core->pushResult(new scm::TScmString(*text));
    else
        core->pushResult(scm::scmNull);
}

ko::TFrameData* newPicture() { return new ko::TFrameData(kPictureWidth, kPictureHeight, 24, 3); }

TProtocol* protocolArg(TScmBase* value) {
    auto* wrap = objectArg<scm::TScmWrap>(value);
    if (!wrap->object) throw Exception("unpack -> ptr = NULL");
    return ko::checkedCast<TProtocol>(wrap->object.get());
}

// "d.m.yyyy hh:nn:ss" of now, when the window gives no locale text.
std::string plainDateTime() {
    const ko::TDateParts t = ko::decodeDateTime(ko::now());
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return text;
}

}  // namespace

std::string fileFilter(const std::string& pattern) {
    const std::string p = pattern.empty() ? std::string("*.*") : pattern;
    return p + " | " + p;
}

std::string fileStamp(const std::string& dateTime) {
    std::string s = dateTime;
    for (char& ch : s)
        if (ch == '.' || ch == ' ' || ch == ':' || ch == '/') ch = '-';
    return s;
}

// ---- stage and protocol -------------------------------------------------------------

void xyMove(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const int32_t x = intArg(scm::car(args));
    const int32_t y = intArg(scm::cadr(args));
    for (const auto& [name, value] : {std::pair<const char*, int32_t>{"verdilux.xy.x", x}, {"verdilux.xy.y", y}}) {
        if (!ko::hasVar(var::root(), name)) continue;
        if (auto* v = dynamic_cast<ko::TIntVar*>(ko::getVar(var::root(), name))) v->set(value);
    }
    core->pushResult(scm::scmVoid);
}

void compileProtocol(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    // a protocol compiled against a stale light.inc would fire the wrong
    // lights: when it cannot be written the compile is refused
    if (c.host.writeLightInc && !c.host.writeLightInc()) {
        core->pushResult(scm::scmFalse);
        return;
    }
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) {
        core->pushResult(scm::scmFalse);
        return;
    }
    TProtocol* protocol = protocolArg(scm::car(args));
    TProtocolManager* manager = GetProtocols();
    manager->setTimeStep(camera->getTimeStep());
    manager->settingsFolder = camera->getSettingsDir();
    const bool compiled = camera->compileProtocol(protocol);
    const bool remote = c.host.server && c.host.server->isActive();
    if (!compiled && !remote && c.host.showDeviceError) c.host.showDeviceError("Error in the protocol");
    core->pushResult(scm::scmBool(compiled));
}

// ---- dialogs and the clock ------------------------------------------------------------

void askRepeatParam(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    const auto answer = c.host.askRepeatParams ? c.host.askRepeatParams() : std::nullopt;
    if (answer)
        core->pushResult(scm::cons(new scm::TScmNumber(answer->first),
                                   scm::cons(new scm::TScmNumber(answer->second), nullptr)));
    else
        core->pushResult(scm::scmNull);
}

void readBarcode(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    pushText(core, c.host.readBarCode ? c.host.readBarCode() : std::nullopt);
}

void selectDir(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    const auto folder = c.host.selectDir ? c.host.selectDir(historyPath()) : std::nullopt;
    if (folder) TRegIniFile().WriteString("History", "Path", *folder);
    pushText(core, folder);
}

void selectFile(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const std::string pattern = args ? textArg(scm::car(args)) : std::string();
    const auto path = c.host.selectFile ? c.host.selectFile(historyPath(), fileFilter(pattern)) : std::nullopt;
    if (path) {
        const size_t slash = path->rfind('/');
        if (slash != std::string::npos) TRegIniFile().WriteString("History", "Path", path->substr(0, slash + 1));
    }
    pushText(core, path);
}

void currentTime(void* user, TScmCore* core, TScmEnv*, TScmBase*) {
    TScriptCommands& c = self(user);
    const std::string text = c.host.localeDateTime ? c.host.localeDateTime() : plainDateTime();
    core->pushResult(new scm::TScmString(fileStamp(text)));
}

// ---- cameras and pictures -------------------------------------------------------------

void webCamGetImage(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    const int32_t number = intArg(scm::car(args));
    ko::iptr<ko::TFrameData> frame = newPicture();
    TVerdilux* camera = GetVerdilux("verdilux");
    ko::TWebCam* webCam = camera ? camera->getWebCam() : nullptr;
    if (webCam) {
        if (c.host.activePage && c.host.activePage() != 0 && c.host.setPage) c.host.setPage(0, -1);
        const int32_t page = number + 1;
        if (c.host.liveSourcePage && c.host.liveSourcePage() != page) {
            if (c.host.setLiveSourcePage) c.host.setLiveSourcePage(page);
            if (c.host.pause)
                c.host.pause(kWebCamStartMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kWebCamStartMs));
        }
        if (c.host.setLiveSourcePage) c.host.setLiveSourcePage(page);
        webCam->snapshot(*frame, number);
    }
    core->pushResult(new scm::TScmWrap(frame.get()));
}

// The colour camera when it exists and is open.
rgbcam::TRgbCam* openRgbCam() {
    TDevice* device = GetRgbCam();
    if (!device) return nullptr;
    auto* camera = ko::checkedCast<rgbcam::TRgbCam>(device);
    return camera->isOpen() ? camera : nullptr;
}

void existRgbLucam(void*, TScmCore* core, TScmEnv*, TScmBase*) { core->pushResult(scm::scmBool(openRgbCam())); }

void rgbLucamGetImage(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    ko::iptr<ko::TFrameData> frame = newPicture();
    if (rgbcam::TRgbCam* camera = openRgbCam()) {
        const int32_t exposure = intArg(scm::car(args));
        const int32_t light = intArg(scm::cadr(args));
        camera->grabImage(*frame, double(exposure), light != 0);
    }
    core->pushResult(new scm::TScmWrap(frame.get()));
}

// Every failure gives #f, a frame of another pixel size included: its rows
// hold no blue, green and red triples.
void saveImage(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    bool saved = false;
    try {
        auto* wrap = objectArg<scm::TScmWrap>(scm::car(args));
        auto* frame = objectArg<ko::TFrameData>(wrap->object.get());
        const std::string path = textArg(scm::cadr(args));
        if (frame->bytesPerPixel() == 3 && frame->width() > 0 && frame->height() > 0 && frame->pixels()) {
            TBitmap24 bitmap;
            bitmap.setSize(frame->width(), frame->height());
            for (int32_t y = 0; y < bitmap.height; ++y)
                std::memcpy(&bitmap.at(0, y), frame->getRow(y), size_t(bitmap.width) * 3);
            saveBmp(path, bitmap);
            saved = true;
        }
    } catch (const std::exception&) {
        saved = false;
    }
    core->pushResult(scm::scmBool(saved));
}

void sendViaSerial(void* user, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScriptCommands& c = self(user);
    auto* buffer = objectArg<scm::TScmBuffer>(scm::car(args));
    auto* camera = dynamic_cast<TUsbcam*>(GetVerdilux("verdilux"));
    if (TSerialPort* port = camera ? camera->getSerialPort() : nullptr) {
        // a block longer than SEND's 16-bit length raises, nothing sent
        if (!port->write(buffer->bytes.data(), buffer->bytes.size()))
            c.log.error("verdilux-send-via-serial -> %d bytes not sent", buffer->size());
    }
    core->pushResult(scm::scmVoid);
}

}  // namespace verdilux::cmd
