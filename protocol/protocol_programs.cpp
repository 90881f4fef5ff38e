// The outside protocol programs: the protocol generator and the protocol
// database tools, run from the program folder with pipes for their
// standard streams.
#include <cctype>
#include <cstdint>

#include "base/logger.h"
#include "base/source_text.h"
#include "config/folders.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

namespace {

std::function<bool(int&)>& cameraModeLookup() {
    static std::function<bool(int&)> lookup;
    return lookup;
}

// Exit statuses as the programs mean them: 255 is -1 (Cancel).
int signedStatus(int code) { return int(int8_t(uint8_t(code & 0xFF))); }

// Output bytes as lines: a line feed ends a line, other control bytes are
// dropped; a last line without its line feed still counts.
std::vector<std::string> toLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (char c : bytes) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
        } else if ((unsigned char)c >= 32) {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// Reads standard output (and standard error, kept apart) while the program
// runs, so neither pipe fills up; with `stopAtZero` a zero byte ends the
// reading (the generator writes one when its window closes). An output
// larger than any source text (ko::kMaxSourceSize) raises the refusal
// naming `program`, whose run then ends; standard error keeps its first
// bytes up to the same size.
void readAll(ko::TProcess& p, const std::string& program, std::string& out, std::string* err, bool stopAtZero) {
    // While the program writes, the next round waits for its next piece (the
    // pipes are small: a fixed wait for every piece would slow a long output
    // to a crawl); else it waits as a child's wait does, which serves the
    // main thread's queue meanwhile.
    bool reading = false;
    for (;;) {
        if (reading) p.waitForOutput(10);
        bool ended = p.wait(reading ? 0 : 10) == 1;
        reading = false;
        char buffer[4096];
        int n;
        while ((n = p.read(buffer, sizeof buffer)) > 0) {
            ended = false;
            reading = true;
            for (int i = 0; i < n; ++i) {
                if (stopAtZero && buffer[i] == 0) {
                    out.append(buffer, size_t(i));
                    ko::checkSourceSize(int64_t(out.size()), "The output of " + program);
                    return;
                }
            }
            out.append(buffer, size_t(n));
            ko::checkSourceSize(int64_t(out.size()), "The output of " + program);
        }
        while ((n = p.readError(buffer, sizeof buffer)) > 0) {
            ended = false;
            reading = true;
            if (err && err->size() < size_t(ko::kMaxSourceSize)) err->append(buffer, size_t(n));
        }
        if (ended) return;
    }
}

ko::Logger& programsLog() {
    static ko::Logger logger("TProtocolManager");
    return logger;
}

}  // namespace

void TProtocolManager::setCameraModeLookup(std::function<bool(int& id)> lookup) { cameraModeLookup() = std::move(lookup); }

void TProtocolManager::replaceSource(const std::vector<std::string>& lines) {
    if (editor) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        editor->setText(text);
        updateTimeStepLine();
    }
    setCompiled(false);
}

int TProtocolManager::runProgram(const std::vector<std::string>& argv,
                                 const std::function<void(ko::TProcess&)>& exchange, bool* started) {
    busy = true;
    raiseChange();
    // not busy any more however the run ends (an exchange may raise: the
    // program then ends with the process object)
    struct TBusyEnd {
        TProtocolManager& manager;
        ~TBusyEnd() {
            manager.busy = false;
            manager.raiseChange();
        }
    } busyEnd{*this};
    int status = 0;
    *started = false;
    ko::TProcess process(true);
    // the program folder is the child's current folder; ours stays
    process.setWorkingDir(getProgramDir());
    if (process.start(argv)) {
        *started = true;
        exchange(process);
        if (process.wait(0) != 1) process.terminate();
        status = signedStatus(process.getExitCode());
    } else {
        programsLog().error("cannot start %s: errno %u", argv[0].c_str(), process.lastError());
    }
    return status;
}

int TProtocolManager::runGenerator() {
    int id = 0;
    const std::function<bool(int&)>& lookup = cameraModeLookup();
    const std::string device = lookup && lookup(id) ? std::to_string(id) : std::string("2000");
    bool started = false;
    const int status = runProgram({joinPath(getProgramDir(), "Stepsmith"), "-p", "config/protocols.ini", "-w",
                                   "config/wizards.ini", "-v", device},
                                  [this](ko::TProcess& p) {
                                      std::string out;
                                      readAll(p, "Stepsmith", out, nullptr, true);
                                      const std::vector<std::string> lines = toLines(out);
                                      if (lines.empty()) return;
                                      fileName = "Untitled";
                                      replaceSource(lines);
                                  },
                                  &started);
    return started ? status : 0;
}

int TProtocolManager::runDbGenerator() {
    bool started = false;
    const int status = runProgram({joinPath(getProgramDir(), "DbStepsmith"), "config/db.xml"},
                                  [this](ko::TProcess& p) {
                                      std::string out;
                                      readAll(p, "DbStepsmith", out, nullptr, false);
                                      std::vector<std::string> lines = toLines(out);
                                      if (lines.size() < 2) return;
                                      fileName = lines[0];
                                      lines.erase(lines.begin());
                                      replaceSource(lines);
                                  },
                                  &started);
    return started ? status : 0;
}

void TProtocolManager::saveToDatabase() {
    bool started = false;
    runProgram({joinPath3(getProgramDir(), "utils", "DbStowsmith"), "utils/db.xml"},
               [this](ko::TProcess& p) {
                   p.writeLine(fileName);
                   if (editor)
                       for (int i = 0; i < editor->lineCount(); ++i) p.writeLine(editor->line(i));
                   p.writeLine(END_MARKER);
                   p.closeInput();
                   // the reply is read while the tool runs: a long one cannot block it
                   std::string out, err;
                   readAll(p, "DbStowsmith", out, &err, false);
                   if (!err.empty()) programsLog().warn("DbStowsmith: %s", err.c_str());
                   const std::vector<std::string> lines = toLines(out);
                   for (size_t i = 0; i + 1 < lines.size(); i += 2) {
                       std::string key = lines[i], value = lines[i + 1];
                       for (char& c : key) c = char(std::tolower((unsigned char)c));
                       for (char& c : value) c = char(std::tolower((unsigned char)c));
                       if (key == "name") fileName = value;
                       if (key == "status") break;
                   }
               },
               &started);
}

void TProtocolManager::loadFromDatabase() {
    bool started = false;
    runProgram({joinPath3(getProgramDir(), "utils", "DbFetchsmith"), "utils/db.xml"},
               [this](ko::TProcess& p) {
                   std::string out, err;
                   readAll(p, "DbFetchsmith", out, &err, false);
                   if (!err.empty()) programsLog().warn("DbFetchsmith: %s", err.c_str());
                   std::vector<std::string> lines = toLines(out);
                   if (lines.empty() || lines[0].empty()) return;
                   fileName = lines[0];
                   lines.erase(lines.begin());
                   replaceSource(lines);
               },
               &started);
}

}  // namespace verdilux
