#include "experiment/exp_data.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "base/factory.h"
#include "base/int_cast.h"
#include "base/logger.h"
#include "base/matrix.h"
#include "base/storage/storage.h"
#include "base/sync.h"
#include "base/text.h"
#include "config/folders.h"
#include "experiment/experiment.h"
#include "imaging/area.h"

namespace verdilux {

void registerDocumentClasses() {
    // once, and again when the class factories were freed meanwhile (a
    // program that ran the application's exit and goes on, as tests do)
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (ko::TFactories::instance()->find("TFloatKinetic")) return;
    ko::registerFrameClasses();
    ko::registerMatrixClasses();
    ko::registerKineticsClasses();
    ko::registerAreaClasses();
    ko::registerMaskAreaClasses();
}

namespace {
ko::Logger& channel() {
    static ko::Logger log("TExpData");
    return log;
}

// Flags of a step code that the sink reads.
constexpr int32_t kNoFrameStep = 0x1;
constexpr int32_t kGroupStart = 0x20000;
constexpr int32_t kReference = 0x40000;
constexpr int32_t kGroupEnd = 0x200000;
}  // namespace

class TExpData::TChanging {
public:
    explicit TChanging(TExpData& doc) : m_doc(doc) {
        ++m_doc.m_changing;
        // an analysis that runs now reads the document: let it end first
        m_doc.waitAnalysis();
    }
    ~TChanging() { --m_doc.m_changing; }
    TChanging(const TChanging&) = delete;
    TChanging& operator=(const TChanging&) = delete;

private:
    TExpData& m_doc;
};

class TExpData::TFileWork {
public:
    explicit TFileWork(TExpData& doc) : m_doc(doc) { ++m_doc.m_fileWork; }
    ~TFileWork() { --m_doc.m_fileWork; }
    TFileWork(const TFileWork&) = delete;
    TFileWork& operator=(const TFileWork&) = delete;

private:
    TExpData& m_doc;
};

TExpData::TExpData()
    : Description(&m_changed),
      PixelPS(&m_changed),
      Protocol(&m_changed),
      Checkpoints(&m_changed),
      Events(&m_changed),
      Frames(&m_changed, &Events),
      IrFrames(&m_changed),
      Kinetics(&m_changed, &Frames),
      IrKinetics(&m_changed, &IrFrames),
      Signals(&m_changed, &Events),
      Areas(&m_changed, &Frames, &IrFrames),
      AvgKinetics(&m_changed, &Kinetics, &IrKinetics, &Areas),
      Chlorophyl(&m_changed),
      WebCam(&m_changed),
      Thermo(&m_changed),
      Numerix(&m_changed, &Checkpoints, &Frames, &IrFrames, &Areas, &Chlorophyl, &Protocol),
      Scripts(&m_changed),
      Pictures(&m_changed),
      Fitting(&m_changed),
      Export(&m_changed, &Pictures, this),
      Params(&m_changed) {
    m_sections.reserve(16);
    m_callbacks.reserve(16);

    work.startWork = [this](uint8_t kind, const std::string& text) {
        // a listener that fails to write its part of a save fails the save
        notify(
            [&](TCallback* c) {
                if (c->startWork) c->startWork(kind, text);
            },
            kind == acSAVE ? &m_saveFailure : nullptr);
    };
    work.stepWork = [this](int32_t percent) {
        notify([&](TCallback* c) {
            if (c->stepWork) c->stepWork(percent);
        });
    };
    work.endWork = [this](uint8_t kind, int32_t value) {
        notify([&](TCallback* c) {
            if (c->endWork) c->endWork(kind, value);
        });
    };

    getResolution = [this](ko::CAMERA_RESOLUTION& r) {
        r = ko::CAMERA_RESOLUTION();
        if (isEmpty()) return;
        r.width = Frames.width;
        r.height = Frames.height;
        r.bitsPerPixel = Frames.significantBits;
        r.xRatio = float(Frames.xratio);
        r.yRatio = float(Frames.yratio);
        r.reserved = float(PixelPS.getPixelSize());
    };
    setResolution = [this](const ko::CAMERA_RESOLUTION& r) {
        // the ratios come from the device's description: a float at or past
        // 2^31 (the description's text held at INT32_MAX reads as 2^31) is
        // held at the limit of the integer the frames keep
        Frames.xratio = ko::truncToInt32(double(r.xRatio));
        Frames.yratio = ko::truncToInt32(double(r.yRatio));
    };
    commands.clearAnalysis = [this] {
        Areas.clear();
        AvgKinetics.clear();
        Numerix.clear();
        Scripts.clear();
        Fitting.clear();
    };
    commands.analyse = [this](const TFinish& finish, void* user) {
        TWorkScope analysis(&work, acANALYSE, "");
        Areas.compute();
        Chlorophyl.compute();
        AvgKinetics.compute();
        Numerix.compute();
        analysis.end(0);
        if (finish) finish(user, this);
    };
    commands.waitAnalysis = [] { return int(ko::WAIT_SIGNALED); };

    for (TExpBase* s : std::initializer_list<TExpBase*>{
             &Description, &PixelPS, &Protocol, &Checkpoints, &Events, &Frames, &IrFrames,
             &Kinetics,    &Signals, &Areas,    &AvgKinetics, &Chlorophyl, &WebCam, &Thermo,
             &Numerix,     &Fitting, &Scripts,  &Pictures,    &Fitting,    &Export, &Params}) {
        m_sections.push_back(s);
        s->setWork(&work);
    }
    IrKinetics.setWork(&work);
    // script pictures first in the one picture index
    Pictures.addList(&Scripts.pictures());
    Pictures.addList(&Numerix.pictures());
    buildSkeleton();
}

TExpData::~TExpData() { resetReceiveState(false); }

void TExpData::getSink(TCameraCallback& sink) {
    sink.onMeasureStart = [this] { receiveStart(); };
    sink.onMeasureEvent = [this](int time, int value) { receiveEvent(time, value); };
    sink.onMeasureFrame = [this](int time, int flags, ko::TFrameData* frame) { receiveFrame(time, flags, frame); };
    sink.onMeasureCheckpoint = [this](double seconds, const std::string& name) { receiveCheck(seconds, name); };
    sink.onMeasureEnd = [this](int status) { receiveEnd(status); };
}

void TExpData::followMainProgress(bool follow) {
    // the calibration run's document: its own work is not shown; its steps
    // show in the program's experiment when it follows
    work.startWork = [](uint8_t, const std::string&) {};
    work.endWork = [](uint8_t, int32_t) {};
    if (follow)
        work.stepWork = [](int32_t percent) {
            TExpData* main = GetExpData();
            if (main && main->work.stepWork) main->work.stepWork(percent);
        };
    else
        work.stepWork = [](int32_t) {};
}

void TExpData::setNumerixDefinitions(ko::TStream& stream) { Numerix.setDefinitions(stream); }

void TExpData::addArea(ko::TArea* area) { Areas.add(ko::iptr<ko::TArea>(area)); }

void TExpData::addDoubleConstant(const std::string& name, double value) { Numerix.constants.addDouble(name, value); }

void TExpData::addArrayConstant(const std::string& name, const std::vector<double>& values) {
    Numerix.constants.addArray(name, values);
}

void TExpData::setChlorophyl(ko::TFloatMatrix* matrix, const std::string& lightName, double koefA, double koefB) {
    ko::iptr<ko::TFloatMatrix> m(matrix);
    Chlorophyl.setMatrix(m);
    Chlorophyl.lightName = lightName;
    Chlorophyl.koefA = koefA;
    Chlorophyl.koefB = koefB;
    if (matrix) Frames.chain().setChlorophylMatrix(*matrix);
}

void TExpData::shutdown() { Frames.chain().stopWatching(); }

void TExpData::notify(const std::function<void(TCallback*)>& call, std::optional<std::string>* failure) {
    const auto tell = [&] {
        // a listener may remove itself or another one while it runs
        const std::vector<TCallback*> listeners = m_callbacks;
        try {
            for (TCallback* c : listeners) {
                bool registered = false;
                for (TCallback* r : m_callbacks) registered = registered || r == c;
                if (registered) call(c);
            }
        } catch (const std::exception& e) {
            // a failure handed on is told by the work it fails
            if (failure)
                *failure = e.what();
            else
                channel().error("%s", e.what());
        }
    };
    // On the main thread the listeners are told at once. Handed over, the
    // call would wait in the queue, and that wait runs the main-thread calls
    // queued before it (a remote client's start, a script's command) in
    // the middle of the load or save that reports here.
    if (ko::isMainThread())
        tell();
    else
        ko::syncExecute(this, [&](ko::TBase*) { tell(); });
}

void TExpData::addCallback(TCallback* callback) { m_callbacks.push_back(callback); }

int32_t TExpData::removeCallback(TCallback* callback) {
    for (size_t i = 0; i < m_callbacks.size(); ++i)
        if (m_callbacks[i] == callback) {
            m_callbacks.erase(m_callbacks.begin() + long(i));
            return int32_t(i);
        }
    return -1;
}

void TExpData::buildSkeleton() {
    m_tree.clear();
    auto* fs = new ko::TXmlNode("FSDATA");
    m_tree.add(fs);
    auto* cameras = new ko::TXmlNode("CAMERAS");
    fs->add(cameras);
    auto* camera = new ko::TXmlNode("CAMERA");
    cameras->add(camera);
    camera->attributes().add(new ko::TXmlAttr("saturation", "false"));
    camera->add(new ko::TXmlNode("FRAMES"));
    camera->add(new ko::TXmlNode("EVENTS"));
    camera->add(new ko::TXmlNode("CHECK_POINTS"));
    auto* protocol = new ko::TXmlNode("PROTOCOL");
    protocol->attributes().add(new ko::TXmlAttr("file", ""));
    camera->add(protocol);
    fs->add(new ko::TXmlNode("ANALYSE"));
    fs->add(new ko::TXmlNode("VISUAL"));
    auto* description = new ko::TXmlNode("DESCRIPTION");
    description->attributes().add(new ko::TXmlAttr("file", ""));
    fs->add(description);
}

void TExpData::newExperiment() {
    TChanging changing(*this);
    TWorkScope clearing(&work, acCLEAR, "");
    buildSkeleton();
    for (TExpBase* s : m_sections) s->clear();
    m_name = "Untitled";
    m_changed.modified = false;
    clearing.end(0);
}

void TExpData::migrate() {
    ko::TXmlNode* fs = fsdataNode(&m_tree);
    for (const char* name : {"ANALYSE", "VISUAL"}) {
        const int at = m_tree.indexOf(name);
        if (at < 0) continue;
        ko::TXmlNode* copy = dynamic_cast<ko::TXmlNode*>(m_tree[at]->clone());
        m_tree.remove(at);
        fs->add(copy);
    }
}

void TExpData::load(ko::TStorage* storage, const TFinish& finish, void* user) {
    TFileWork file(*this);
    TChanging changing(*this);
    TWorkScope loading(&work, acLOAD, "Load");
    if (!storage->exists("/data.xml")) ko::raiseError("Can not find data.xml");
    m_tree.loadFromString(readMember(storage, "/data.xml"));
    migrate();
    for (TExpBase* s : m_sections) {
        channel().debug("item->loadFrom %s", s->className());
        s->loadFrom(storage, &m_tree);
    }
    m_changed.modified = false;
    loading.end(0);
    if (finish) finish(user, this);
}

void TExpData::save(ko::TStorage* storage, const TFinish& finish, void* user) {
    // the analysis job rebuilds the lists a save reads: it ends first, and
    // none starts until the save is done
    TFileWork file(*this);
    TChanging changing(*this);
    m_saveFailure.reset();
    TWorkScope saving(&work, acSAVE, "");
    // The failure is told once, by the caller that gives up the save (the
    // experiment's "Can not save"); the work ends with kWorkFailed, so the
    // window goes back to the page it showed.
    try {
        // what a listener writes into the archive belongs to it: its
        // failure fails the save (the caller keeps the last good archive)
        if (m_saveFailure) {
            const std::string failure = *m_saveFailure;
            m_saveFailure.reset();
            throw Exception("TExpData::save -> " + failure);
        }
        for (TExpBase* s : m_sections) {
            channel().debug("item->saveTo %s", s->className());
            s->saveTo(storage, &m_tree);
        }
        ko::TMStream buffer;
        m_tree.write(buffer, 0);
        {
            ko::iptr<ko::TStream> s = storage->open("/data.xml", "w");
            if (buffer.size() > 0 && s->write(buffer.buffer(), buffer.size()) != buffer.size())
                throw Exception("TExpData::save -> data.xml not written");
            s->close();
        }
    } catch (...) {
        try {
            saving.end(kWorkFailed);
        } catch (...) {
            // the save's own failure is the one to tell
        }
        throw;
    }
    m_changed.modified = false;
    saving.end(0);
    if (finish) finish(user, this);
}

// ---- the data sink ----------------------------------------------------------

void TExpData::resetReceiveState(bool recreate) {
    m_referenceFrame.reset();
    m_differenceFrame.reset();
    m_averaging = m_averageNow = m_referencePending = false;
    m_averageQueue.clear();
    m_groupTimes.clear();
    m_frameCounter = 0;
    if (recreate) {
        m_referenceFrame = std::make_unique<ko::TFrameData>();
        m_differenceFrame = std::make_unique<ko::TFrameData>();
    }
}

void TExpData::receiveStart() {
    try {
        if (!m_measuring) {
            // held until the end: no analysis starts while frames come in
            ++m_changing;
            m_measuring = true;
        }
        newExperiment();
        resetReceiveState(true);
        m_framesLost = 0;
        m_lostReason.clear();
        // a cut asked for just before this start was told holds for it
        m_cutAt = -1;
    } catch (const Exception& e) {
        channel().error("receiveStart -> exception: %s", e.Message.c_str());
    }
}

void TExpData::receiveEvent(int32_t time, int32_t value) {
    try {
        auto* e = new ko::TXmlNode("EVENT");
        e->attributes().add(new ko::TXmlAttr("time", ko::intToStr(time)));
        e->attributes().add(new ko::TXmlAttr("value", ko::intToStr(value)));
        (*cameraNode(&m_tree))["EVENTS"]->add(e);
    } catch (const Exception& e) {
        channel().error("receiveEvent -> exception:%s", e.Message.c_str());
        return;
    }
    receiveFrame(time, value, nullptr);
}

void TExpData::appendFrameEntry(int32_t time) {
    auto* f = new ko::TXmlNode("FRAME");
    f->attributes().add(new ko::TXmlAttr("time", ko::intToStr(time)));
    f->attributes().add(new ko::TXmlAttr("file", "/camera0/" + ko::intToStr(m_frameCounter) + ".dumm"));
    (*cameraNode(&m_tree))["FRAMES"]->add(f);
}

void TExpData::closeGroup() {
    // The group ends here whatever happens: the frames after it are not
    // averaged into it.
    std::deque<std::unique_ptr<ko::TFrameData>> queue;
    queue.swap(m_averageQueue);
    std::vector<int32_t> times;
    times.swap(m_groupTimes);
    m_averaging = false;
    m_averageNow = false;
    std::unique_ptr<ko::TFrameData> average;
    try {
        average.reset(countAverageImage(queue));
    } catch (const Exception& e) {
        // its entries were never written: no entry names a missing member
        channel().error("receiveFrame -> an averaging group of %d frames refused: %s", int(times.size()),
                        e.Message.c_str());
        m_framesLost += int32_t(times.size());
        if (m_lostReason.empty()) m_lostReason = e.Message;
        return;
    }
    // stored first: a frame the store refuses (no room for the scratch
    // file) leaves no entry behind
    Frames.appendFrame(average.release());
    // every frame of the group gets its entry, all naming the one member
    for (int32_t time : times) appendFrameEntry(time);
    ++m_frameCounter;
}

void TExpData::receiveFrame(int32_t time, int32_t flags, ko::TFrameData* frame) {
    try {
        if (!frame && (flags & kNoFrameStep)) return;
        m_averaging = m_averaging || (flags & kGroupStart);
        m_averageNow = m_averageNow || (m_averaging && (flags & kGroupEnd));
        if (frame && !Frames.saturation) Frames.saturation = frame->isSaturated();
        if (frame && (flags & kReference)) {
            if (!m_referenceFrame) m_referenceFrame = std::make_unique<ko::TFrameData>();
            *m_referenceFrame = *frame;
            m_referencePending = true;
            return;
        }
        if (frame && m_referencePending) {
            if (!m_differenceFrame) m_differenceFrame = std::make_unique<ko::TFrameData>();
            *m_differenceFrame = *frame;
            m_differenceFrame->subtract(*m_referenceFrame);
            m_referencePending = false;
            frame = m_differenceFrame.get();
        }
        if (frame && m_averaging) {
            if (!m_averageQueue.empty()) {
                const ko::TFrameData& first = *m_averageQueue.front();
                if (frame->width() != first.width() || frame->height() != first.height() ||
                    frame->bytesPerPixel() != first.bytesPerPixel())
                    ko::raiseError("receiveFrame -> a frame of %dx%d does not fit the averaging group of %dx%d",
                                   frame->width(), frame->height(), first.width(), first.height());
            }
            m_averageQueue.push_back(std::make_unique<ko::TFrameData>(*frame));
            m_groupTimes.push_back(time);
        } else if (frame) {
            Frames.appendFrameCopy(*frame);
            appendFrameEntry(time);
            ++m_frameCounter;
        }
        if (m_averageNow && !m_averageQueue.empty()) closeGroup();
    } catch (const Exception& e) {
        channel().error("receiveFrame -> exception:%s", e.Message.c_str());
        if (frame) {
            ++m_framesLost;
            if (m_lostReason.empty()) m_lostReason = e.Message;
        }
    }
}

std::string TExpData::lostFramesText() const {
    if (m_framesLost == 0) return {};
    return types::format("%d frame%s of the measurement could not be stored: %s", int(m_framesLost),
                         m_framesLost == 1 ? "" : "s", m_lostReason.c_str());
}

void TExpData::receiveCheck(double seconds, const std::string& name) {
    try {
        // The time comes from the protocol text: one beyond the microsecond
        // count's range is kept at its limit (the end of any measurement).
        if (std::isnan(seconds)) ko::raiseError("check point '%s' has no time", name.c_str());
        Checkpoints.add(TFsCheck(ko::TIME(ko::truncToInt64(seconds * 1000000.0 + 0.5)), name));
    } catch (const Exception& e) {
        channel().error("receiveCheck -> exception:%s", e.Message.c_str());
    }
}

void TExpData::prepareRecording() { Signals.prepareMeasurement(folders().getSignalsFile()); }

void TExpData::receiveEnd(int32_t status) {
    // each step of the end on its own: one that fails is logged and the
    // others still keep what the run measured
    const auto step = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const Exception& e) {
            channel().error("receiveEnd -> exception:%s", e.Message.c_str());
        }
    };
    m_changed.modified = true;
    const bool keepCut = m_keepCut.exchange(false);
    const bool keep = status == 0 || keepCut;
    const bool cut = status != 0 && keepCut;
    // A group still open at an end that keeps the run: the frames
    // queued so far make its member.
    if (keep && !m_averageQueue.empty()) step([this] { closeGroup(); });
    step([this] { resetReceiveState(false); });
    if (!keep) {
        step([this] { newExperiment(); });
    } else {
        std::optional<TWorkScope> measuring;
        step([&] { measuring.emplace(&work, acLOAD, "Measuring"); });
        step([this] { Events.loadFrom(nullptr, &m_tree); });
        step([this] { Frames.loadFrom(nullptr, &m_tree); });
        step([this] { Signals.loadFrom(nullptr, &m_tree); });
        if (cut) {
            step([this] { keepCheckpointsOfFrames(); });
            m_cutAt = Frames.storedCount();
        }
        if (measuring) step([&] { measuring->end(0); });
    }
    if (m_measuring) {
        m_measuring = false;
        --m_changing;
    }
}

void TExpData::keepCheckpointsOfFrames() {
    // the camera tells every check point of the protocol, also for a run
    // that was stopped: a cut run keeps those its frames reach, so that it
    // analyses as a whole run over those frames would
    std::vector<std::string> beyond;
    const bool none = Frames.count() == 0;
    const ko::TIME last = none ? ko::TIME(0) : Frames.getTime(Frames.count() - 1);
    for (int32_t i = 0; i < Checkpoints.count(); ++i)
        if (none || Checkpoints.getTime(i) > last) beyond.push_back(Checkpoints.getName(i));
    for (const std::string& name : beyond) Checkpoints.remove(name);
}

ko::TFrameData* TExpData::countAverageImage(const std::deque<std::unique_ptr<ko::TFrameData>>& queue) {
    if (queue.empty()) ko::raiseError("countAverageImage -> no frames");
    const ko::TFrameData& first = *queue.front();
    const int32_t bytes = first.bytesPerPixel();
    if (bytes != 1 && bytes != 2 && bytes != 4)
        ko::raiseError("countAverageImage -> %d bytes per pixel: unsuported data format", bytes);
    for (const auto& f : queue)
        if (f->width() != first.width() || f->height() != first.height() || f->bytesPerPixel() != bytes)
            ko::raiseError("countAverageImage -> frames of different sizes");
    auto result = std::make_unique<ko::TFrameData>(first.width(), first.height(), first.bits(), bytes);
    const int64_t n = first.pixelCount();
    const long double count = (long double)queue.size();
    // little-endian unsigned pixels of 1, 2 or 4 bytes
    std::vector<uint64_t> sums(size_t(n), 0);
    for (const auto& f : queue) {
        const uint8_t* p = f->pixels();
        for (int64_t k = 0; k < n; ++k) {
            uint64_t v = 0;
            for (int32_t b = 0; b < bytes; ++b) v |= uint64_t(p[k * bytes + b]) << (8 * b);
            sums[size_t(k)] += v;
        }
    }
    uint8_t* out = result->pixels();
    for (int64_t k = 0; k < n; ++k) {
        const uint64_t v = uint64_t(std::trunc((long double)sums[size_t(k)] / count + 0.5L));
        for (int32_t b = 0; b < bytes; ++b) out[k * bytes + b] = uint8_t(v >> (8 * b));
    }
    return result.release();
}

}  // namespace verdilux
