// What the console programs share: the experiment's dialogs without anyone
// to ask, and one measurement run from a console program (the protocol file
// is run on the given camera into the program's experiment, which is saved
// to the archive; messages go to the error output after the program's name,
// the archive's frame and event counts to the standard output).
#pragma once

#include <string>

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

// 0 when the archive is saved; 1 when the measurement did not start,
// recorded nothing or could not be saved.
int runConsoleMeasurement(const char* program, TVerdilux* camera, const std::string& protocolPath,
                          const std::string& archive);

}  // namespace verdilux
