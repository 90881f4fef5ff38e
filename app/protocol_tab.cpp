#include "app/protocol_tab.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <exception>
#include <utility>

#include "base/exception.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/source_text.h"
#include "base/sync.h"
#include "base/time.h"
#include "config/folders.h"
#include "config/registry.h"
#include "devices/device_info.h"
#include "experiment/exp_base.h"
#include "experiment/experiment.h"
#include "base/file_failure.h"
#include "experiment/recovery.h"
#include "scripting/msgbus/msg_server.h"

namespace verdilux {

namespace {

ko::Logger& protocolTabChannel() {
    static ko::Logger logger("TProtocolTab");
    return logger;
}

std::string format(const char* pattern, int a, int b) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

TProtocolTabRules::TProtocolTabRules(TShowError showError) : m_showError(std::move(showError)) {
    TProtocolManager* manager = GetProtocols();
    manager->subscribe({this, &TProtocolTabRules::protocolChanged});

    m_deviceCallback.onMeasureStart = [this] { onMeasureStart(); };
    m_deviceCallback.onChangeResolution = [this] { refreshDevice(); };
    m_deviceCallback.onChangeMode = [this] { writeLightInc(); };
    m_camera = GetVerdilux("verdilux");
    if (m_camera) {
        m_camera->addCallback(&m_deviceCallback);
        m_camera->getVars().timeStep.subscribe(ko::TVarChange(this, &TProtocolTabRules::onTimeStepChanged));
        manager->setTimeStep(m_camera->getTimeStep());
    }

    m_workCallback.startWork = [this](uint8_t kind, const std::string& name) { onWorkStart(kind, name); };
    m_workCallback.endWork = [this](uint8_t kind, int32_t value) { onWorkEnd(kind, value); };
    GetExpData()->addCallback(&m_workCallback);
}

TProtocolTabRules::~TProtocolTabRules() {
    GetExpData()->removeCallback(&m_workCallback);
    if (m_camera) {
        m_camera->removeCallback(&m_deviceCallback);
        // the handlers hold this object: they go with it
        m_camera->getVars().timeStep.unsubscribe(ko::TVarChange(this, &TProtocolTabRules::onTimeStepChanged));
    }
    GetProtocols()->unsubscribe({this, &TProtocolTabRules::protocolChanged});
    if (m_messageServer) m_messageServer->setProtocolChange(nullptr);
}

void TProtocolTabRules::setMessageServer(server::IMsgServer* server, std::function<bool()> remoteControl) {
    m_messageServer = server;
    m_remoteControl = std::move(remoteControl);
}

bool TProtocolTabRules::remoteOn() const { return m_messageServer && m_remoteControl && m_remoteControl(); }

void TProtocolTabRules::loadStartup() {
    const TRegIniFile reg;
    const std::string path = reg.ReadString("Startup", "Protocol", "Select Protocol");
    const bool load = reg.ReadBool("Startup", "ProtocolLoad", false);
    TProtocolManager* manager = GetProtocols();
    bool loaded = false;
    if (load && ko::fileExists(path)) {
        // a protocol that cannot be read costs only itself: the start goes
        // on with a new protocol
        try {
            loaded = manager->loadFromFile(path);
        } catch (const std::exception& e) {
            protocolTabChannel().error("loadStartup -> %s", e.what());
            if (m_showError) m_showError("The start-up protocol cannot be opened: " + std::string(e.what()));
        }
    }
    if (!loaded) manager->newProtocol();
    if (remoteOn())
        m_messageServer->setProtocolChange([this](const std::string& text) { onRemoteProtocol(text); });
}

void TProtocolTabRules::refreshDevice() {
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return;
    TProtocolManager* manager = GetProtocols();
    manager->setTimeStep(camera->getTimeStep());
    manager->settingsFolder = camera->getSettingsDir();
    int limit = 2;
    TDeviceInfo mode;
    if (!camera->getMode(-2, mode) || !mode.getShutterLimit(limit)) limit = 2;
    manager->shutterLimit = limit;
}

bool TProtocolTabRules::writeLightInc() {
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return true;
    try {
        camera->writeLightInc();
        m_lightIncFailed = false;
        return true;
    } catch (const std::exception& e) {
        protocolTabChannel().error("writeLightInc -> %s", e.what());
    }
    m_lightIncFailed = true;
    if (m_showError) m_showError("Error in generate light.inc");
    return false;
}

bool TProtocolTabRules::checkSyntax() {
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return false;
    // a protocol compiled against a stale light.inc would fire the wrong lights
    if (m_lightIncFailed && !writeLightInc()) {
        GetProtocols()->refuseCompile("Error in generate light.inc");
        return false;
    }
    return camera->compileProtocol(GetProtocols());
}

void TProtocolTabRules::editorChanged() { GetProtocols()->setCompiled(false); }

TEditorStatus TProtocolTabRules::status(int line, int column, bool modified) const {
    const TProtocolManager* manager = GetProtocols();
    return {format("%d : %d", line, column), modified ? "Modified" : "", manager->overwrite ? "Overwrite" : "Insert",
            "File: " + manager->fileName};
}

void TProtocolTabRules::onMeasureStart() { GetExpData()->Protocol.setProtocol(*GetProtocols()); }

void TProtocolTabRules::onWorkStart(uint8_t kind, const std::string& name) {
    if (kind == acLOAD) m_loadName = name;
    try {
        if (kind == acSAVE) {
            GetExpData()->Protocol.setProtocol(*GetProtocols());
        } else if (kind == acLOAD && name == "Measuring") {
            std::vector<double> times;
            if (GetProtocols()->getSequence("TimeAxis", times)) showTimeAxis(times);
        }
    } catch (const std::exception& e) {
        protocolTabChannel().error("startWork %s", e.what());
    }
}

void TProtocolTabRules::onWorkEnd(uint8_t kind, int32_t value) {
    if (kind != acLOAD) return;
    // a load's end without its start (a frame added to the document) is
    // none of an archive's
    const std::string name = std::exchange(m_loadName, std::string());
    if (value != 0) return;
    try {
        const std::string text = GetExpData()->Protocol.getProtocol();
        // An archive's protocol is no text of the file opened before. An
        // archive loads only through the window's Open, which asked about a
        // changed text before it chose the archive (Yes saved it): a text
        // still changed is one the person let go, so it needs no recovery
        // file. A measurement's protocol is the editor's own (the pages are
        // disabled while it runs), but a frame added to the document (a
        // thermal frame, a check point) brings the protocol of the last run
        // or archive while the person may have typed: both come through
        // the door of texts from elsewhere, which keeps a changed one.
        if (name == "Load")
            GetProtocols()->takeText(text);
        else
            takeOutsideText(text, "the experiment's", "The experiment's protocol is not shown");
    } catch (const std::exception& e) {
        protocolTabChannel().error("endWork %s", e.what());
    }
}

bool TProtocolTabRules::showTimeAxis(const std::vector<double>& seconds) {
    ko::TXmlNode* fsdata = fsdataNode(&GetExpData()->tree());
    ko::TXmlNode* cameras = fsdata ? (*fsdata)["CAMERAS"] : nullptr;
    ko::TXmlNode* camera = cameras && cameras->count() > 0 ? (*cameras)[0] : nullptr;
    ko::TXmlNode* frames = camera ? (*camera)["FRAMES"] : nullptr;
    ko::TXmlNode* events = camera ? (*camera)["EVENTS"] : nullptr;
    if (!frames || !events) {
        protocolTabChannel().error("showTimeAxis -> the document has no frames");
        return false;
    }
    const int frameCount = frames->count();
    const int timeCount = int(seconds.size());
    protocolTabChannel().debug("Frame Count: %d", frameCount);
    protocolTabChannel().debug("Time Count: %d", timeCount);
    if (frameCount != timeCount) {
        if (m_showError)
            m_showError(format("Diffrent data in the file of time, time:%d  frame:%d", timeCount, frameCount));
        return false;
    }
    std::vector<std::string> texts;
    texts.reserve(seconds.size());
    for (double s : seconds) {
        const double us = s * 1000000.0 + 0.5;
        // a time beyond the count's range is held at its limit
        const int64_t count = !(us > -9.2e18) ? INT64_MIN : us >= 9.2e18 ? INT64_MAX : int64_t(us);
        texts.push_back(ko::TIME(count).toString());
    }
    for (int i = 0; i < frameCount; ++i) {
        ko::TXmlNode* frame = (*frames)[i];
        if (ko::TXmlAttr* time = frame->attributes()["time"])
            time->setValue(texts[size_t(i)]);
        else
            frame->attributes().add(new ko::TXmlAttr("time", texts[size_t(i)]));
    }
    while (events->count() > 0) events->remove(events->count() - 1);
    for (const std::string& time : texts) {
        auto* e = new ko::TXmlNode("EVENT");
        e->attributes().add(new ko::TXmlAttr("time", time));
        e->attributes().add(new ko::TXmlAttr("value", "65600"));
        events->add(e);
    }
    return true;
}

void TProtocolTabRules::onRemoteProtocol(const std::string& text) {
    // a refusal goes on to the client's request, which answers and logs it
    ko::checkSourceSize(int64_t(text.size()), "Protocol text of the remote client");
    protocolTabChannel().debug("PROTOCOL: %s", ko::sourceSummary(text).c_str());
    // the refusal reaches the request as it was thrown, for the request's
    // loop to answer and log once
    ko::syncCall([this, &text] {
        // the window may be asking a person, updating or ending
        if (workRefused)
            if (const std::string reason = workRefused(); !reason.empty()) throw Exception(reason);
        takeOutsideText(text, "a remote client's", "The remote protocol is refused");
    });
}

void TProtocolTabRules::takeOutsideText(const std::string& text, const std::string& whose, const std::string& refused,
                                        const std::function<void()>& before) {
    keepChangedText(text, whose, refused);
    TProtocolManager* manager = GetProtocols();
    if (before) before();
    manager->takeText(text);
}

void TProtocolTabRules::keepChangedText(const std::string& text, const std::string& whose,
                                        const std::string& refused) {
    TProtocolManager* manager = GetProtocols();
    if (!manager->isModified() || text == manager->getSource()) return;
    const std::string name = manager->fileName.empty() ? std::string("Untitled") : manager->fileName;
    const std::string folder = getDocumentsDir();
    std::string path;
    try {
        path = writeRecoveryText(folder, name, "p", manager->getSource(), std::time(nullptr));
    } catch (const std::exception& e) {
        // the log keeps the detail; whoever sent the text hears the file it
        // tried to keep and the system's reason, as a box would say it
        protocolTabChannel().warn("the unsaved protocol %s could not be kept in %s: %s", name.c_str(),
                                  folder.c_str(), e.what());
        const std::string reason = ko::failureReason(e.what());
        throw Exception(refused + ": the unsaved protocol " + name + " could not be kept in the documents folder " +
                        folder + ": " + (reason.empty() ? ko::shownText(e.what()) : reason));
    }
    protocolTabChannel().warn("the unsaved protocol %s is kept in %s: %s protocol replaces it", name.c_str(),
                              path.c_str(), whose.c_str());
    if (textKept)
        textKept("The unsaved protocol " + name + " is kept in " + path + ": " + whose + " protocol replaces it");
}

void TProtocolTabRules::onTimeStepChanged(uint8_t code, void* /*variable*/) {
    if (code != ko::VAR_CHANGED) return;
    try {
        TVerdilux* camera = GetVerdilux("verdilux");
        if (camera) GetProtocols()->setTimeStep(camera->getVars().timeStep.getValue());
    } catch (const std::exception& e) {
        protocolTabChannel().error("onTimeStepChanged -> %s", e.what());
    }
}

void TProtocolTabRules::protocolChanged(void* self, ko::TBase*) {
    static_cast<TProtocolTabRules*>(self)->onProtocolChanged();
}

void TProtocolTabRules::onProtocolChanged() {
    // the client learns the local text; the property's change closure is
    // for a client's write only (running it here would set the editor's text
    // again and publish again, without end)
    if (remoteOn()) m_messageServer->publishProtocol(GetProtocols()->getSource());
}

}  // namespace verdilux
