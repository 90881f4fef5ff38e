/*
 * Finds a camera on the network, creates the device for it and answers the base class's questions
 * from the camera's XML description. The detect path reads the settings, runs the discovery, lets
 * the chooser pick and hands a new TNetcam to the caller. At open the description is fetched and
 * parsed first, since the resolutions, device list, version, name and adaptor are read from it.
 * Closing and destruction stop the jobs before the camera client they use.
 */
#include "devices/own/netcam/netcam.h"

#include <strings.h>

#include <cstdlib>

#include "base/platform.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/device.h"
#include "devices/own/netcam/netcam_adaptor.h"

namespace netcam {

namespace {

const char* const MEASURING_MODE = "cfg.options.measuring-mode";

// The static is built on the first call, so a chooser can be installed at any time, even during
// static initialization. It stays empty until setChooser is called.
TChooser& chooser() {
    static TChooser c;
    return c;
}

// A description number: leading blanks, an optional sign and the leading
// digits; the rest is ignored and a text without digits reads as 0.
int32_t wholeNumber(const std::string& text) {
    // Out-of-range text is clamped instead of wrapping: "3000000000" gives 2147483647, while
    // "25fps" gives 25.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// The flag tells an adapter list that was given but is empty from no list at all; only in the
// second case does detect read the settings.
struct TDiscoverySetting {
    bool set = false;
    Adapters adapters;
    TDiscoveryOptions options;
};

TDiscoverySetting& discoverySetting() {
    static TDiscoverySetting s;
    return s;
}

ko::Logger& searchLog() {
    static ko::Logger l("TNetcam");
    return l;
}

// Strips blanks and tabs at both ends and keeps those inside; a text of blanks alone becomes
// empty, which detect takes as no network restriction.
std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

TNetcam::TNetcam(uint32_t address, int port) : address(address) {
    // Both events start out set because no job is running yet; otherwise waitForJobs would block
    // on a device that never measured or previewed.
    m_measureDone.set();
    m_previewDone.set();
    // every closure is bound from here on, whatever the setting holds
    bindClosures(0);
    // The address is in network order, so its bytes in memory already stand in the order in which
    // the dotted text is written.
    camera = new TCamera(ipv4ToString(reinterpret_cast<const unsigned char*>(&address)), port);
    camera->addStateListener(this, [this](TCamera* c) { onCameraState(c); });
    updateLensConstants();
    m_subscribed = ko::subscribeInt(MEASURING_MODE, ko::TVarChange(this, &TNetcam::onMeasuringModeChange));
    // No mode counts as bound here, so bindDelegates does its work for the stored mode even when
    // that is mode 0, whose closures were bound above.
    boundMode = -1;
    bindDelegates();
}

TNetcam::~TNetcam() {
    // the jobs use this camera: their bodies end before it goes
    previewStop();
    measureStop();
    waitForJobs();
    // Needed only when close() has not run, because close() clears the flag after unbinding.
    if (m_subscribed) var::unbind(MEASURING_MODE, ko::TVarChange(this, &TNetcam::onMeasuringModeChange));
    if (camera) {
        camera->removeStateListener(this);
        camera->stop();
    }
    // closed by close(); the adaptor holds the client, which goes next
    releaseAdaptor();
}

// Waits without a time limit for both job events, then for the snapshot count to reach zero. Jobs
// hand their notifications to the main thread, so the last loop keeps serving those requests;
// merely sleeping here could leave a snapshot job waiting for this thread.
void TNetcam::waitForJobs() {
    ko::waitFor(m_measureDone.handle(), -1);
    ko::waitFor(m_previewDone.handle(), -1);
    while (m_snapshots.load() > 0) ko::pumpSyncRequests(10);
}

void TNetcam::install() { verdilux::setDetectFunction(verdilux::DETECT_NETCAM, &TNetcam::detect); }

void TNetcam::setChooser(const TChooser& c) { chooser() = c; }

void TNetcam::setDiscovery(const Adapters& adapters, const TDiscoveryOptions& options) {
    discoverySetting().set = true;
    discoverySetting().adapters = adapters;
    discoverySetting().options = options;
}

void TNetcam::clearDiscovery() { discoverySetting() = TDiscoverySetting{}; }

// A discovery set by setDiscovery wins over all settings. Otherwise the options come from the
// "NetCam" section, and a port out of range is logged and replaced instead of ending the search.
bool TNetcam::detect(verdilux::SEARCH_DEVICE& search) {
    if (discoverySetting().set) return detectOn(search, discoverySetting().adapters, discoverySetting().options);
    verdilux::TRegIniFile reg;
    TDiscoveryOptions options;
    options.filter = reg.ReadString("NetCam", "Address", "");
    options.port = reg.ReadInteger("NetCam", "Port", DEFAULT_PORT);
    if (options.port <= 0 || options.port > 65535) {
        searchLog().warn("NetCam/Port %d is no port; %d taken", options.port, DEFAULT_PORT);
        options.port = DEFAULT_PORT;
    }
    // Read after the camera port has been checked, so the default taken from it is already valid:
    // with Port 70000 and no AnswerPort, both end up as DEFAULT_PORT. Zero is accepted here,
    // unlike for the camera port, and means any free port.
    options.localPort = reg.ReadInteger("NetCam", "AnswerPort", options.port);
    if (options.localPort < 0 || options.localPort > 65535) {
        searchLog().warn("NetCam/AnswerPort %d is no port; %d taken", options.localPort, options.port);
        options.localPort = options.port;
    }
    const std::string networks = trimmed(reg.ReadString("NetCam", "Networks", ""));
    Adapters adapters;
    // An empty setting searches the machine's own adapters, "none" in any letter case ends the
    // search, and other text is parsed as a list of networks.
    if (networks.empty()) {
        if (!adapters.load()) return false;
    } else if (::strcasecmp(networks.c_str(), "none") == 0) {
        searchLog().debug("network search off (NetCam/Networks)");
        return false;
    } else {
        // only the networks given; an entry that does not read widens nothing
        std::vector<std::string> bad;
        adapters = Adapters(parseNetworks(networks, &bad));
        for (const std::string& entry : bad) searchLog().warn("NetCam/Networks: \"%s\" is no ADDRESS/MASK", entry.c_str());
    }
    return detectOn(search, adapters, options);
}

// Connecting happens in the TNetcam constructor, which throws on failure; a standard exception
// there or in the discovery is reported as no camera found, and search is left unchanged.
bool TNetcam::detectOn(verdilux::SEARCH_DEVICE& search, const Adapters& adapters, const TDiscoveryOptions& options) {
    try {
        const std::vector<TNetInfo> found = discover(adapters, options);
        // Without an installed chooser the first camera is taken.
        const TChooser pick = chooser() ? chooser() : TChooser([](const std::vector<std::string>&) { return 0; });
        const int index = chooseCamera(found, pick);
        // A negative index means that no camera was taken, so no device is created.
        if (index < 0) return false;
        const TNetInfo& taken = found[size_t(index)];
        auto* device = new TNetcam(taken.address, options.port);
        search.name = "verdilux";
        // The caller receives the device through search and owns it from here on.
        search.device = device;
        // the camera's own name from its answer: a description that fails
        // leaves no other
        search.where = taken.name.empty() ? taken.addressText() : taken.name + " at " + taken.addressText();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TNetcam::onCameraState(TCamera* c) { vars.detected.set(c->isConnected()); }

// Looks up both levels by index, so a description without DEVICE answers false instead of being
// subscripted.
bool TNetcam::hasNode(const char* name) const {
    const int i = deviceDescription.indexOf("DEVICE");
    return i >= 0 && deviceDescription[i]->indexOf(name) >= 0;
}

ko::TXmlNode* TNetcam::deviceNode() const { return deviceDescription["DEVICE"]; }

std::string TNetcam::getDeviceId() const { return (*deviceNode())["ID"]->getText(); }

TNetAdaptor* TNetcam::getNetAdaptor() { return dynamic_cast<TNetAdaptor*>(adaptor); }

void TNetcam::open(ko::TDynVar* parent) {
    try {
        // The description has to be loaded before TVerdilux::open, because the overrides of this
        // class read their values from deviceDescription. An empty answer ends the opening before
        // the parser sees it.
        const std::string text = camera->DI();
        m_log.debug("%s", text.c_str());
        if (text.empty()) throw Exception("Command DI return empty string");
        deviceDescription.loadFromString(text);
        TVerdilux::open(parent);
    } catch (const Exception& e) {
        throw Exception("TNetcam::run: " + e.Message);
    }
}

// The jobs are stopped while the camera client is still running, and the client before the base
// class closes.
void TNetcam::close() {
    if (!isClosed()) {
        preview.stop();
        previewStop();  // also a job of a mode bound before
        measure.stop();
        ko::waitFor(m_measureDone.handle(), -1);
        camera->stop();
        TVerdilux::close();
    }
    // Stands outside the test above so that a device that was never opened is unbound too.
    // Clearing the flag makes a second close, or the destructor after it, skip this.
    if (m_subscribed) {
        var::unbind(MEASURING_MODE, ko::TVarChange(this, &TNetcam::onMeasuringModeChange));
        m_subscribed = false;
    }
}

// With autodetection the answer is 0, the index of the single mode updateDeviceList builds;
// otherwise the configured mode is used.
int TNetcam::getDefaultMode() {
    verdilux::TConfig* config = verdilux::GetConfig();
    const bool autodetect = config->options.autodetect.value;
    vars.detected.set(autodetect);
    return autodetect ? 0 : config->options.mode.value;
}

void TNetcam::updateResolutionList() {
    resolutions.clear();
    ko::TXmlNode* modes = (*deviceNode())["MODES"];
    for (int i = 0; i < modes->count(); ++i) {
        ko::TXmlNode* m = (*modes)[i];
        // The tree keeps comments and prologs as nodes among the modes; they have no WIDTH or
        // HEIGHT to read.
        if (dynamic_cast<ko::TXmlComment*>(m) || dynamic_cast<ko::TXmlProlog*>(m)) continue;
        ko::CAMERA_RESOLUTION r;
        r.width = wholeNumber((*m)["WIDTH"]->getText());
        r.height = wholeNumber((*m)["HEIGHT"]->getText());
        r.yRatio = float(wholeNumber((*m)["YRATIO"]->getText()));
        r.bitsPerPixel = wholeNumber((*m)["BITSPERPIXEL"]->getText());
        r.framesPerSec = float(wholeNumber((*m)["FRAMEPERSEC"]->getText()));
        // Binning is optional in the description and defaults to 1. Either axis alone makes the
        // mode binned, so 2 by 1 counts as binned.
        r.binningX = m->indexOf("BINNINGX") >= 0 ? wholeNumber((*m)["BINNINGX"]->getText()) : 1;
        r.binningY = m->indexOf("BINNINGY") >= 0 ? wholeNumber((*m)["BINNINGY"]->getText()) : 1;
        r.binned = r.binningX != 1 || r.binningY != 1;
        resolutions.push_back(r);
    }
}

void TNetcam::updateDeviceList() {
    description.clear();
    auto* devices = new ko::TXmlNode("DEVICES");
    description.add(devices);
    auto* device = new ko::TXmlNode("DEVICE");
    devices->add(device);
    device->attributes().add(new ko::TXmlAttr("name", getDeviceName()));
    device->attributes().add(new ko::TXmlAttr("id", getDeviceId()));
    ko::TXmlNode* own = deviceNode();
    if (own->indexOf("SETTINGS") >= 0) {
        ko::TXmlNode* settings = (*own)["SETTINGS"];
        // The settings are cloned because the originals stay in deviceDescription, while the
        // copies are added to the new device node.
        for (int i = 0; i < settings->count(); ++i)
            device->add(ko::checkedCast<ko::TXmlNode>((*settings)[i]->clone()));
    }
    modes.clear();
    modes.emplace_back(device);
    // the description comes from the camera: it opens nothing of the machine's
    modes.back().setLocal(false);
    mode = 0;
    vars.detected.set(true);
}

verdilux::TVarAdaptor* TNetcam::newAdaptor() {
    verdilux::TDeviceInfo info;
    getMode(-2, info);
    // The adaptor takes its info by non-const reference, so it is given the member, which outlives
    // this call, and not the local variable.
    m_info = info;
    return new TNetAdaptor(vars, m_info, camera.get(), deviceNode());
}

ko::TVersion TNetcam::getVersion() {
    ko::TVersion v;
    // A camera that sends no VERSION gets a default-constructed version.
    if (hasNode("VERSION")) v.parse((*deviceNode())["VERSION"]->getText());
    return v;
}

std::string TNetcam::getDeviceName() {
    return (*deviceNode())["NAME"]->getText() + " " + getDeviceId();
}

void TNetcam::registerObjects() {
    // Without a FAST node nothing is registered and fastCamera stays without a camera.
    if (!hasFast()) return;
    fastCamera.setup(camera.get(), hasHdr());
    registerObject("netcam::TFastCamera", &fastCamera);
}

std::string TNetcam::getSettingsDir() { return verdilux::joinPath(verdilux::folders().getIncludeDir(), "NetCam"); }

std::unique_ptr<verdilux::TGenLightInc> TNetcam::newLightIncGenerator(verdilux::TModeNode* mode, ko::TStream* out) {
    return std::make_unique<verdilux::TNetGenLightInc>(mode, out);
}

}  // namespace netcam

namespace ko {

void registerNetcamClasses() { netcam::TNetcam::install(); }

}  // namespace ko
