// What the console programs share: the experiment's dialogs without anyone
// to ask, and one measurement run from a console program (the protocol file
// is run on the given camera into the program's experiment, which is saved
// to the archive; messages go to the error output after the program's name,
// the archive's frame and event counts to the standard output).
#pragma once

#include <string>
#include <vector>

#include "experiment/experiment.h"

namespace verdilux {

class TVerdilux;

// No one to ask on a console: files are never chosen, questions get the
// given answer, errors go to the error output after the program's name.
struct TConsoleDialogs : TExperimentDialogs {
    TConsoleDialogs(const char* program, bool answer) : program(program), answer(answer) {}
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool askYesNo(const std::string&) override { return answer; }
    void showError(const std::string& text) override;
    const char* program;
    bool answer;
};

// The experiment asks these dialogs while the object lives, no one after.
class TConsoleAsking {
public:
    TConsoleAsking(TExperiment* exp, TExperimentDialogs* dialogs) : m_exp(exp) { exp->setDialogs(dialogs); }
    ~TConsoleAsking() { m_exp->setDialogs(nullptr); }
    TConsoleAsking(const TConsoleAsking&) = delete;
    TConsoleAsking& operator=(const TConsoleAsking&) = delete;

private:
    TExperiment* m_exp;
};

// What a console measurement adds to its experiment before the save:
// areas from mask files (stored byte matrices as vx-framegen writes them,
// each area named after its file without ".mask") and a Numerix definitions
// file. They go in through the document's own area and definition
// operations, and the analysis runs before the archive is saved.
struct TConsoleAnalysis {
    std::vector<std::string> masks;
    std::string definitions;
};

// An exception's message as the console prints it: `ko::shownText`, as the
// window's boxes show it (the class and method that raised it,
// "TXmlReader::readToken --> ", stay in the log), its lines as
// `ko::consoleLines` shows them (control bytes as "\xNN", bounded).
std::string consoleText(const std::string& message);
// The reason a console message gives for a failure: `consoleText` of the
// message, or `otherwise` (what is known of the failure) where the message
// leaves nothing to show (empty, or only the class and method that raised
// it), so that no failure is told with an empty reason.
std::string consoleReason(const std::string& message, const std::string& otherwise);

// The bytes of a file the user named; false, with a message that names the
// file and the reason in words, when it is no readable file.
bool readUserFile(const char* program, const char* what, const std::string& path, std::string& bytes);
// The same for the protocol file the user named, which is refused beyond
// the size of any source text (`ko::kMaxSourceSize`).
bool readProtocolFile(const char* program, const std::string& path, std::string& bytes);

// Takes the end signals (SIGTERM, SIGINT, SIGHUP; a SIGHUP ignored at the
// start, as under nohup, stays ignored) on a thread of its own from here on;
// called first in the program's main, before any thread is made, so that
// every thread inherits them blocked. Before a measurement runs, a signal
// ends the program at once with one line and status 128 + the signal's
// number. While `runConsoleMeasurement` measures, it stops the run as the
// camera's Stop does (on the main thread, through its queue of calls); the
// frames up to there are saved as a whole run's are and the run ends with 1.
// A signal after that, one whose stop finds the protocol's last step and
// every frame the protocol promises come (nothing is left to cut), or one
// whose stop comes after the run's own end (which leaves the run whole), is
// said and changes nothing.
void catchConsoleEndSignals(const char* program);
// The last look at the end signals, in the program's last steps (the exit
// procedure's last look, `verdilux::exitApplication`): the signal thread
// ends, each signal that came and was not served yet is served here, and
// from here on the end signals are ignored, so that none is served by
// what the program's end destroys. Taken at the program's exit too where
// the program returns before its exit procedure; once only.
void lastConsoleLook();

// 0 when the archive is saved; 1 when the protocol does not compile (the
// compiler's message names the protocol file and line), the measurement did
// not start, recorded nothing or could not be saved, or an area or the
// definitions could not be added (the archive is still saved then), or an
// end signal cut the run (its frames are saved).
int runConsoleMeasurement(const char* program, TVerdilux* camera, const std::string& protocolPath,
                          const std::string& archive, const TConsoleAnalysis& analysis = {});

}  // namespace verdilux
