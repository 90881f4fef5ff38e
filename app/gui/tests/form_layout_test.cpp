// Every form the form-shot programs picture (the list scripts/screenshot
// offers: each program's usage line) is opened without a display at the size
// it opens with and shows its controls whole: none drawn over another or out
// of its parent, no text cut. It is checked in each sans-serif family a
// Debian desktop maps the forms' fonts to (the default font, and Windows
// families such as "Arial" that fontconfig replaces), whichever the machine
// itself prefers: scripts/setup installs them all.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "base/process.h"
#include "base/tests/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a child printed (both pipes) until it ended, and its exit code;
// a child still running after `limit` is ended and reported so.
struct ShotRun {
    std::string program, form;
    std::unique_ptr<ko::TProcess> process;
    std::string output;
    Clock::time_point started;
    bool ended = false;
    int status = -1;
};

bool pump(ShotRun& run, std::chrono::seconds limit) {
    char buffer[4096];
    bool fromError = false;
    const int n = run.process->readSome(buffer, sizeof buffer, 20, fromError);
    if (n > 0) run.output.append(buffer, size_t(n));
    if (n < 0) {
        run.process->wait(10000);
        run.status = run.process->getExitCode();
        run.ended = true;
    } else if (Clock::now() - run.started > limit) {
        run.process->kill();
        run.process->wait(10000);
        run.output += "\n(still running after " + std::to_string(limit.count()) + " s)";
        run.status = -1;
        run.ended = true;
    }
    return run.ended;
}

// The forms a shot program names on its usage line "forms: A B C".
std::vector<std::string> formsOf(const std::string& program) {
    ShotRun run{program, "", std::make_unique<ko::TProcess>(true), "", Clock::now()};
    if (!run.process->start({program})) return {};
    while (!pump(run, std::chrono::seconds(120))) {
    }
    std::vector<std::string> forms;
    const size_t at = run.output.find("forms:");
    if (at == std::string::npos) return forms;
    std::istringstream line(run.output.substr(at + 6, run.output.find('\n', at) - at - 6));
    for (std::string name; line >> name;) forms.push_back(name);
    return forms;
}

}  // namespace

// A run in a family the machine does not have fails, instead of showing the
// forms in the family fontconfig falls back to and passing for it.
TEST(FormFamily, ARunInAFamilyThatIsNotInstalledFails) {
    vxtest::TempDir dir;
    const std::string picture = dir / "door.png";
    ShotRun run{std::string(VX_BUNDLE_DIR) + "/vx_form_shot", "TfmDoor", std::make_unique<ko::TProcess>(true), "",
                Clock::now()};
    ASSERT_TRUE(run.process->start({run.program, "--check", "--family", "Verdilux Missing Sans", run.form, picture}));
    while (!pump(run, std::chrono::seconds(120))) {
    }
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("Verdilux Missing Sans is not installed"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(picture));
}

class FormLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(FormLayout, EveryPicturedFormShowsItsControlsWhole) {
    const std::string family = GetParam();
    // (each form's program also says so when its fonts are not this family)
    ASSERT_TRUE(QFontDatabase::hasFamily(QString::fromStdString(family)))
        << family << " is not installed (scripts/setup installs it)";
    vxtest::TempDir dir;
    std::vector<ShotRun> queue;
    for (const char* name : {"vx_form_shot", "stepsmith_shot"}) {
        const std::string program = std::string(VX_BUNDLE_DIR) + "/" + name;
        const std::vector<std::string> forms = formsOf(program);
        ASSERT_FALSE(forms.empty()) << program << " names no forms";
        for (const std::string& form : forms) queue.push_back({program, form, nullptr, "", {}});
    }
    // a few at a time: each is a program of its own with a window
    const size_t together = 4;
    size_t next = 0, done = 0;
    std::vector<ShotRun*> running;
    while (done < queue.size()) {
        while (running.size() < together && next < queue.size()) {
            ShotRun& run = queue[next++];
            run.process = std::make_unique<ko::TProcess>(true);
            run.started = Clock::now();
            if (!run.process->start(
                    {run.program, "--check", "--family", family, run.form, dir / (run.form + ".png")})) {
                run.ended = true;
                run.output = "cannot start " + run.program;
                ++done;
                continue;
            }
            running.push_back(&run);
        }
        for (size_t i = 0; i < running.size();)
            if (pump(*running[i], std::chrono::seconds(180))) {
                running.erase(running.begin() + long(i));
                ++done;
            } else {
                ++i;
            }
    }
    for (const ShotRun& run : queue)
        EXPECT_EQ(run.status, 0) << run.form << " in " << family << ":\n" << run.output;
}

// DejaVu Sans: the machine's own default; Liberation Sans: Arial's metric
// twin on many desktops; Nimbus Sans: Arial's and Helvetica's where the URW
// fonts of ghostscript or ImageMagick are installed.
INSTANTIATE_TEST_SUITE_P(InFamily, FormLayout, ::testing::Values("DejaVu Sans", "Liberation Sans", "Nimbus Sans"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (*c != ' ') name += *c;
                             return name;
                         });
