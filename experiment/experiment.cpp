#include "experiment/experiment.h"

#include "base/factory.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/storage/tar_storage.h"
#include "base/text.h"
#include "config/registry.h"

namespace verdilux {

namespace {
ko::Logger& channel() {
    static ko::Logger log("TExperiment");
    return log;
}

std::string dataPath() { return TRegIniFile().ReadString("History", "DataPath", ""); }
}  // namespace

TExperiment::TExperiment() : storage(new ko::TTarStorage) {
    // Script values hold counted references to the document, which lives
    // inside this object: this one reference keeps them from deleting it.
    document.addRef();
    document.commands.clearAnalysis = [this] { clearAnalysis(); };
    document.commands.analyse = [this](const TFinish& finish, void* user) { analyse(finish, user); };
    document.commands.waitAnalysis = [this] { return waitAnalysis(); };
}

TExperiment::~TExperiment() { waitAnalysis(); }

void TExperiment::shutdown() {
    waitAnalysis();
    document.shutdown();
}

void TExperiment::registerSingleton() {
    ko::registerSingleton<TExperiment>("TExperiment");
    // the camera's chlorophyll calibration measures into a document of its own
    TVerdilux::setCalibrationDocumentMaker([]() -> TMeasureDocument* { return new TExpData; });
}

TExperiment* GetExperiment() { return ko::checkedCast<TExperiment>(ko::createObject("TExperiment")); }

TExpData* GetExpData() { return &GetExperiment()->document; }

void TExperiment::showError(const std::string& text) {
    channel().error("%s", text.c_str());
    if (dialogs) dialogs->showError(text);
}

void TExperiment::newExperiment() {
    storage->reset();
    for (const char* folder : {"/camera0", "/result", "/visual", "/export"}) storage->createFolder(folder);
    document.newExperiment();
}

bool TExperiment::open(const TFinish& finish, void* user) {
    const std::string folder = dataPath();
    std::string path;
    if (!dialogs || !dialogs->chooseOpenFile(folder, document.name(), path)) {
        channel().debug("TSaveDialog -> %d", 0);
        return false;
    }
    return openFile(path, finish, user);
}

bool TExperiment::openFile(const std::string& path, const TFinish& finish, void* user) {
    try {
        storage->openRead(path);
        if (!ko::fileExists(path)) ko::raiseError("File not found: %s", path.c_str());
        document.setName(path);
        document.load(storage);
        storage->close();
    } catch (const Exception& e) {
        storage->close();
        document.newExperiment();
        showError(types::format("Can not open %s: %s", path.c_str(), e.Message.c_str()));
        return false;
    }
    if (finish) finish(user, this);
    return true;
}

bool TExperiment::writeTo(const std::string& path) {
    try {
        storage->openWrite(path);
        document.save(storage);
        storage->close();
        return true;
    } catch (const Exception& e) {
        channel().error("Exception:%s", e.Message.c_str());
        // a partial archive must never replace the last good one
        storage->abandon();
        showError(types::format("Can not save %s: %s", path.c_str(), e.Message.c_str()));
        return false;
    }
}

bool TExperiment::save(const TFinish& finish, void* user) {
    channel().debug("save");
    if (document.name() == "Untitled") return saveAs(finish, user);
    if (!writeTo(document.name())) return false;
    if (finish) finish(user, this);
    return true;
}

bool TExperiment::saveAs(const TFinish& finish, void* user) {
    channel().debug("saveAs\n");
    const std::string folder = dataPath();
    std::string path;
    if (!dialogs || !dialogs->chooseSaveFile(folder, document.name(), path)) {
        channel().debug("TSaveDialog -> %d", 0);
        return false;
    }
    // "alredy": the text the program has always shown
    if (ko::fileExists(path) &&
        !dialogs->askYesNo(types::format("%s \nalredy exist.\nDo you want to replace them ?", path.c_str())))
        return false;
    channel().debug("Storage->open");
    if (!writeTo(path)) return false;
    // only a saved experiment takes the new name
    document.setName(path);
    try {
        std::string dir = ko::folderOf(path);
        if (dir.empty() || dir.back() != '/') dir += '/';
        TRegIniFile().WriteString("History", "DataPath", dir);
    } catch (const Exception& e) {
        channel().warn("saveAs -> DataPath not kept: %s", e.Message.c_str());
    }
    if (finish) finish(user, this);
    return true;
}

void TExperiment::clearAnalysis() {
    document.Areas.clear();
    document.AvgKinetics.clear();
    document.Numerix.clear();
    document.Fitting.clear();
    document.Scripts.clear();
}

bool TExperiment::analyse(const TFinish& finish, void* user) {
    std::lock_guard<std::mutex> hold(m_jobLock);
    if (document.isChanging()) {
        channel().warn("analyse -> refused: the experiment is being cleared, loaded or measured");
        return false;
    }
    // no wait under the lock: a wait on the main thread runs queued calls,
    // and one of them may ask for an analysis again
    if (m_running) return false;
    m_running = true;
    job = ko::startJob([this](ko::TBase* sender) { threadAnalyse(sender); },
                       [this, finish, user](ko::TBase*) {
                           if (finish) finish(user, &document);
                       },
                       nullptr, ko::PRIORITY_NORMAL);
    return true;
}

int TExperiment::waitAnalysis() {
    ko::iptr<ko::TJob> j;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        j = job;
    }
    if (!j) return ko::WAIT_SIGNALED;
    return j->wait(-1);
}

void TExperiment::threadAnalyse(ko::TBase*) {
    try {
        document.work.startWork(acANALYSE, "");
        document.Areas.compute();
        document.Chlorophyl.compute();
        document.AvgKinetics.compute();
        document.Numerix.compute();
        document.WebCam.compute();
        document.Fitting.compute();
    } catch (const std::exception& e) {
        channel().error("Exception in threadAnalyse: %s", e.what());
    }
    // listeners always see the end of what they saw begin
    try {
        document.work.endWork(acANALYSE, 0);
    } catch (const std::exception& e) {
        channel().error("threadAnalyse -> end not delivered: %s", e.what());
    }
    m_running = false;
}

}  // namespace verdilux
