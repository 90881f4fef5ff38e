// The sample measurement of the README from end to end, as child processes:
// vx-framegen writes frames with their disc masks and manifest, vx-measure
// runs the shipped fvfm.p on them with the discs as areas and the shipped
// definitions fvfm.nmx, vx-export writes the tables. The per-disc Fo, Fm
// and Fv/Fm of the table are the manifest's, and the protocol's five dark
// frames reach the archive as one frame averaged by the experiment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "console_run.h"

namespace {

// One [discN] section of the manifest.
struct Disc {
    int fo = 0, fm = 0;
    double fvfm = 0;
    std::vector<int> levels;
};

std::vector<Disc> readManifest(const std::string& text) {
    std::vector<Disc> discs;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("[disc", 0) == 0) discs.emplace_back();
        if (discs.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "fo") discs.back().fo = std::stoi(value);
        if (key == "fm") discs.back().fm = std::stoi(value);
        if (key == "fvfm") discs.back().fvfm = std::stod(value);
        if (key == "levels") {
            std::istringstream l(value);
            for (std::string v; std::getline(l, v, ',');) discs.back().levels.push_back(std::stoi(v));
        }
    }
    return discs;
}

// The rows of a table by row ("\tname\tsize\tFo\tFm\tFv/Fm"), by area name.
std::map<std::string, std::vector<std::string>> readRows(const std::string& text) {
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (n < 3 || line.empty()) continue;  // title, rule, column heads
        std::vector<std::string> fields;
        std::istringstream l(line);
        for (std::string f; std::getline(l, f, '\t');) fields.push_back(f);
        if (fields.size() == 6) rows[fields[1]] = {fields[3], fields[4], fields[5]};
    }
    return rows;
}

class Sample : public vxtest::ConsoleRun {
protected:
    // Frames by vx-framegen (with its extra arguments), measured by
    // vx-measure with the discs as areas and fvfm.nmx, exported by vx-export.
    void measureAndExport(const std::string& framegenArgs) {
        int status = 0;
        std::string out = run("vx-framegen", "frames " + framegenArgs, status);
        ASSERT_EQ(status, 0) << out;
        manifest = readManifest(vxtest::readFile(dir / "frames/manifest.ini"));
        ASSERT_EQ(manifest.size(), 4u);
        std::string areas;
        for (size_t i = 0; i < manifest.size(); ++i) areas += "--area frames/disc" + std::to_string(i) + ".mask ";
        out = run("vx-measure", "--frames frames " + areas + "--definitions " + q(bundle("protocols/fvfm.nmx")) + " " +
                                    q(bundle("protocols/fvfm.p")) + " out/exp.tar",
                  status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("out/exp.tar: 6 frames"), std::string::npos) << out;
        out = run("vx-export", "out/exp.tar tables", status);
        ASSERT_EQ(status, 0) << out;
        rows = readRows(vxtest::readFile(dir / "tables/numeric_frame_row.txt"));
    }
    std::vector<Disc> manifest;
    std::map<std::string, std::vector<std::string>> rows;
};

TEST_F(Sample, PerDiscFvFmEqualsTheManifest) {
    measureAndExport("");
    ASSERT_EQ(rows.size(), manifest.size()) << vxtest::readFile(dir / "tables/numeric_frame_row.txt");
    for (size_t i = 0; i < manifest.size(); ++i) {
        const auto& row = rows["disc" + std::to_string(i)];
        ASSERT_EQ(row.size(), 3u) << i;
        EXPECT_EQ(row[0], std::to_string(manifest[i].fo)) << i;
        EXPECT_EQ(row[1], std::to_string(manifest[i].fm)) << i;
        char fvfm[32];
        std::snprintf(fvfm, sizeof fvfm, "%.3f", manifest[i].fvfm);
        EXPECT_EQ(row[2], fvfm) << i;
    }
    // the table the archive keeps says the same
    const std::string archived = vxtest::shellRun("tar -xOf " + q(dir / "out/exp.tar") + " ./export/numeric_frame.txt");
    EXPECT_NE(archived.find("\tdisc0\tdisc1\tdisc2\tdisc3\r\n"), std::string::npos) << archived;

    // the five dark frames are one member, averaged by the experiment
    const std::string members = vxtest::shellRun("tar -tf " + q(dir / "out/exp.tar") + " | grep camera0/ | sort");
    EXPECT_EQ(members, "./camera0/0.dumm\n./camera0/1.dumm\n");
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + q(dir / "out/exp.tar") +
                               " ./data.xml | xmllint --xpath 'count(//FRAME[@file=\"/camera0/0.dumm\"])' -"),
              "5\n");
}

// Dark files of different levels: the Fo frame of the archive is their
// mean, made by the experiment's averaging group (what the protocol's step
// bits open and close), not one file played back.
TEST_F(Sample, TheDarkFramesAreAveragedIntoFo) {
    // file 0 Fo, file 1 Fm, then the decay: the protocol's five dark frames
    // take files 0 to 4, its pulse file 5
    measureAndExport("--dark 1");
    for (size_t i = 0; i < manifest.size(); ++i) {
        const Disc& d = manifest[i];
        ASSERT_GE(d.levels.size(), 6u);
        const double mean = (d.levels[0] + d.levels[1] + d.levels[2] + d.levels[3] + d.levels[4]) / 5.0;
        const auto& row = rows["disc" + std::to_string(i)];
        ASSERT_EQ(row.size(), 3u) << i;
        EXPECT_EQ(row[0], std::to_string(int(std::trunc(mean + 0.5)))) << i;
        EXPECT_EQ(row[1], std::to_string(d.levels[5])) << i;
    }
}

}  // namespace
