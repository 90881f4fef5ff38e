// The program's current measurement protocol: a compiled protocol whose
// source lives in the protocol editor, line by line. It compiles protocols
// for the camera through its compiler bridge, checks them against the
// camera's shutter limit, shows the compiler's messages and keeps the
// source's "TS" line equal to the time step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/line_editor.h"
#include "base/process.h"

#include "protocol/opcode.h"
#include "protocol/protocol_data.h"

namespace verdilux {

// The file dialogs and the question the file operations ask.
class TProtocolDialogs {
public:
    virtual ~TProtocolDialogs() = default;
    // an existing protocol file, starting in the folder; false on Cancel
    virtual bool chooseOpenFile(const std::string& folder, std::string& path) = 0;
    // where to save; false on Cancel
    virtual bool chooseSaveFile(std::string& path) = 0;
    // a warning with the buttons Yes and No; true for Yes
    virtual bool askYesNo(const std::string& text) = 0;
    // a question with the buttons Yes, No and Cancel
    virtual TYesNoCancel askYesNoCancel(const std::string& text) = 0;
};

class TProtocolManager : public TProtocolData {
public:
    // A change listener: a method of an object, called with the manager.
    struct TListener {
        void* object = nullptr;
        void (*method)(void* object, ko::TBase* sender) = nullptr;
        bool operator==(const TListener&) const = default;
    };

    TProtocolManager();
    ~TProtocolManager() override;

    bool getVariable(const std::string& name, double& value) override;
    bool getSequence(const std::string& name, std::vector<double>& values) override;
    std::string getSource() const override;
    void setSource(const std::string& text) override;
    void setTimeStep(int milliseconds) override;
    // The editor's text as a whole (recoloured, as every whole text), its
    // time-step line kept; the edited text must be compiled again.
    void setText(const std::string& text) { setSource(text); }
    // A text that comes from no file (an experiment's archive, a remote
    // client) as setText, held unchanged as "Untitled": a later Save asks
    // where, rather than writing it over the file opened before. A text
    // equal to the editor's keeps the editor's file and modified flag.
    void takeText(const std::string& text);
    void shutdown() override { setEditor(nullptr, nullptr); }

    void setEditor(TLineEditor* editor, TMessageView* messageView);
    // Compiles dest's source for a camera with that include folder and time
    // step; on success dest becomes the compiled protocol. False, with the
    // reason in the message view, otherwise (dest then keeps its content).
    bool compile(TProtocol* dest, const std::string& includeFolder, int timeStep);
    bool check(const std::string& includeFolder, int timeStep) { return compile(this, includeFolder, timeStep); }
    TProtocolData* getData() { return this; }
    // Why the last compile failed, in one line: the compiler's first
    // message, which names the editor's protocol by its file (or
    // "Untitled") and line; empty after a compile that succeeded.
    const std::string& compileFailure() const { return m_compileFailure; }
    // A compile that cannot run (the camera's include file could not be
    // written): the reason in the message view and as the compile's failure.
    void refuseCompile(const std::string& reason);

    void clearMessages();
    void addMessage(const std::string& text);
    void onCompilerMessage(std::string text);
    void updateTimeStepLine();

    void subscribe(const TListener& listener);
    void unsubscribe(const TListener& listener);
    void raiseChange();

    TOpcode& getOpcode() { return opcode; }

    // Protocol files and named values of the source
    void setDialogs(TProtocolDialogs* d) { dialogs = d; }
    // Whether the editor's text changed since it was opened, saved or made new.
    bool isModified() const { return editor && editor->isModified(); }
    // Whether the editor's text may go (a new protocol, another file, the
    // program's end). An unchanged text may; a changed one is asked about
    // ("Save change to protocol?"): Yes saves it (Save, or Save As for a
    // protocol without a file) and answers true only once it is saved, No
    // answers true, Cancel false. A save that fails raises, as Save does.
    // Without dialogs nobody can answer, and the text may go.
    bool mayDropText();
    void newProtocol();
    // The file dialog of Open, in the folder of the protocol loaded last (else
    // the shipped protocols); false on Cancel and without dialogs.
    bool chooseFile(std::string& path);
    // Asks for a file and loads it, over whatever the editor holds: the
    // caller has let the text go (`mayDropText`) or kept it first.
    bool open();
    // False when there is no such file; raises when it cannot be read or is
    // larger than any source text may be (`ko::kMaxSourceSize`).
    bool loadFromFile(const std::string& path);
    void save();
    void saveAs();
    void setValue(const std::string& name, double value);
    void setTextValue(const std::string& name, const std::string& text);

    // Outside protocol programs of the program folder. The generators return
    // the program's exit status as a signed byte (-1 for Cancel), 0 when the
    // program could not be started.
    int runGenerator();
    int runDbGenerator();
    void saveToDatabase();
    void loadFromDatabase();
    // The line that ends the protocol text sent to the database tool.
    static constexpr const char* END_MARKER = "VerdiluxProtocolSourceEndsHereNow";
    // Until the device framework answers: the id of the camera's current
    // mode, false when there is no camera (the generator then gets "2000").
    static void setCameraModeLookup(std::function<bool(int& id)> lookup);

    int shutterLimit = 2;
    std::string settingsFolder;
    std::string fileName;
    bool busy = false;
    // The editor types over the text (its Insert key toggles it).
    bool overwrite = false;

protected:
    // The line named `name` (text before the first '=', any letter case), or -1.
    int findNamedLine(const std::string& name) const;
    // Replaces that line by "name=value"; an empty value deletes it.
    void setNamedValue(const std::string& name, const std::string& value);
    // The line of that name, inserted as "name=0" at line 8 (or last) when missing.
    void ensureNamedLine(const std::string& name);
    // Replaces the source by program output lines, as one edit.
    void replaceSource(const std::vector<std::string>& lines);
    // Runs a program of the program folder for one exchange; false when it
    // could not start. `busy` is set and the change raised around it.
    int runProgram(const std::vector<std::string>& argv, const std::function<void(ko::TProcess&)>& exchange,
                   bool* started);
    // Writes the source through a temporary file renamed over the target.
    void writeSource(const std::string& path);

    TLineEditor* editor = nullptr;
    TMessageView* messageView = nullptr;
    TOpcode opcode;
    std::vector<TListener> callbacks;
    TProtocolDialogs* dialogs = nullptr;

private:
    // Records why the compile failed and answers false.
    bool failCompile(const std::string& messages);

    bool m_compiling = false;
    std::string m_compileFailure;
};

// Registers the manager as the singleton "TProtocols".
void registerProtocolClasses();
// The program's protocol manager (created on first use).
TProtocolManager* GetProtocols();

}  // namespace verdilux
