#pragma once
// The program's one experiment: its document, the archive storage it is
// written to and read from, the file dialogs of open, save and save-as, and
// the analysis run as a job of the thread pool.
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "base/storage/storage.h"
#include "base/thread.h"
#include "experiment/exp_data.h"
#include "scheme/script.h"

namespace verdilux {

// What the file operations ask the user; the GUI installs the real ones.
class TExperimentDialogs {
public:
    virtual ~TExperimentDialogs() = default;
    // an existing experiment file; false on Cancel
    virtual bool chooseOpenFile(const std::string& folder, const std::string& name, std::string& path) = 0;
    // where to save; false on Cancel
    virtual bool chooseSaveFile(const std::string& folder, const std::string& name, std::string& path) = 0;
    // a warning with the buttons Yes and No; true for Yes
    virtual bool askYesNo(const std::string& text) = 0;
    // where to write the AVI export ("Export as AVI"); false on Cancel
    virtual bool chooseAviFile(const std::string& /*name*/, std::string& /*path*/) { return false; }
    virtual void showError(const std::string& text) = 0;
};

class TExperiment : public virtual ko::TBase, public virtual scm::TBindList {
public:
    using TFinish = TExpData::TFinish;

    TExperiment();
    ~TExperiment() override;

    void shutdown() override;
    // The experiment's script primitives.
    void install(scm::TScmScript* script) override;

    static void registerSingleton();

    // Raises while the document is being loaded or saved (from a listener of
    // that work): it is not replaced under it.
    void newExperiment();
    // The user picks the file; false on Cancel or failure.
    bool open(const TFinish& finish = nullptr, void* user = nullptr);
    // Reads the archive at the path into the document. A failure leaves an
    // empty document, shows why and gives false. While the document is being
    // loaded or saved already, this open and the saves below are refused
    // (shown, false) and change nothing.
    bool openFile(const std::string& path, const TFinish& finish = nullptr, void* user = nullptr);
    // Under the document's name ("Untitled": as save-as).
    bool save(const TFinish& finish = nullptr, void* user = nullptr);
    bool saveAs(const TFinish& finish = nullptr, void* user = nullptr);
    // Writes the experiment into a new recovery archive in the folder
    // (experiment/recovery.h), through the same archive writing as a save,
    // and returns its path. The experiment keeps its name and stays
    // modified: the archive is a copy kept aside, not its file. Raises,
    // leaving no file, when it cannot be written (no box is shown: nobody
    // may be there to see one).
    std::string keepInRecovery(const std::string& folder, std::time_t when);
    // A measurement's start clears the experiment. A modified one is kept in
    // a recovery archive in the documents folder first, and the log names it;
    // where a person agreed to lose it (answered No to "Save change to
    // experiment?" before the start), it is dropped and the log says so.
    // The agreement holds for the next start while `holds` answers true;
    // that start ends it, and null withdraws it.
    // (A start runs on the thread of the script or client that asked for it.)
    void agreeToDrop(std::function<bool()> holds) {
        const std::lock_guard<std::mutex> lock(m_dropLock);
        m_dropAgreed = std::move(holds);
    }
    // The frames as a video, 2 frames per second, in the colours of the
    // first palette: the fluorescence frames over their full bit range (rows
    // doubled when the y ratio is 2), or without them the thermal frames,
    // each over its own range. The user picks the file, proposed as the
    // archive's name with ".avi" in the archive's folder, and is asked
    // before an existing file is replaced; false on Cancel or No. Raises on
    // failure and then leaves no file. The archive the experiment is open
    // from is never replaced by the video: choosing it raises.
    bool exportAvi();
    void exportAviTo(const std::string& path);

    std::string getFileName() const { return document.name(); }
    void setFileName(const std::string& name) { document.setName(name); }
    bool isModified() const { return document.isModified(); }
    bool isEmpty() const { return document.isEmpty(); }
    void addCallback(TExpData::TCallback* c) { document.addCallback(c); }
    int32_t removeCallback(TExpData::TCallback* c) { return document.removeCallback(c); }
    void notifyLoaded() { document.notifyLoaded(); }

    void setStorage(ko::TStorage* s) { storage = s; }
    ko::TStorage* getStorage() const { return storage.get(); }
    void setDialogs(TExperimentDialogs* d) { dialogs = d; }

    // Starts the analysis job unless one runs or the document is being
    // changed (cleared, loaded or measured); false when none started.
    bool analyse(const TFinish& finish, void* user);
    // Waits for the last analysis job: 1 finished, 4 cancelled; 1 at once
    // without one.
    int waitAnalysis();
    void clearAnalysis();

    TExpData document;

private:
    void threadAnalyse(ko::TBase* sender);
    void refuseWhileLoadingOrSaving(const char* what);
    bool writeTo(const std::string& path);
    // The document into the archive at the path. False, with the reason in
    // `failure`, when the archive is not there; true when it is, with
    // `failure` set when only the folder's sync after its rename failed.
    bool writeArchive(const std::string& path, std::string& failure);
    // What the start of a measurement does with what it clears (see
    // agreeToDrop); raises when a modified experiment cannot be kept.
    void keepBeforeMeasure();
    void showError(const std::string& text);

    std::mutex m_jobLock;
    std::atomic<bool> m_running{false};
    ko::iptr<ko::TJob> job;
    ko::iptr<ko::TStorage> storage;
    TExperimentDialogs* dialogs = nullptr;
    std::mutex m_dropLock;
    std::function<bool()> m_dropAgreed;
};

TExperiment* GetExperiment();
TExpData* GetExpData();

}  // namespace verdilux
