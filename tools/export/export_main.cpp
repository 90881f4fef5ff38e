// vx-export: writes the export tables of an experiment archive.
//   vx-export [--picture NAME] ARCHIVE FOLDER
// Opens the archive as the experiment window does (the analysis is computed
// again on opening) and writes into FOLDER (made when missing):
//   kinetics.txt                 every area's averaged kinetic (and the
//                                thermometer column when there is one)
//   numeric_frame_column.txt     the pictures' means by column,
//   numeric_frame_column_sd.txt  ... with "±" deviation,
//   numeric_frame_row.txt        by row,
//   numeric_frame_row_sd.txt     by row with deviation
//   numeric_avg_column.txt       the values from the areas' kinetics,
//   numeric_avg_row.txt          by column and by row
//   histogram.txt                the histogram of one picture (the first,
//                                or NAME) over the areas
// Every table is written by the export command the menu runs, over every
// picture and every area. Errors go to the error output, exit status 1
// (2 for a wrong command line).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/startup.h"
#include "base/visible_text.h"
#include "experiment/experiment.h"
#include "imaging/histogram.h"
#include "processing/exports.h"
#include "processing/numeric_export.h"

namespace {

using namespace verdilux;

// The analysis shows a picture's histogram in this many bins.
constexpr int32_t kHistogramBins = 512;

// The answers the export forms would get: every area and picture, the
// chosen layout and deviation, the prepared file.
struct TConsoleAsk : TExportAsk {
    TNumericChoice choice;
    std::string path;
    bool askKinetics(bool& allData, std::string& fileName) override {
        allData = true;
        fileName = path;
        return true;
    }
    bool askNumeric(TNumericChoice& c) override {
        c = choice;
        return true;
    }
    bool chooseTextFile(std::string& p) override {
        p = path;
        return true;
    }
    bool chooseFimgFile(std::string&) override { return false; }
    bool askYesNo(const std::string&) override { return false; }
};

int exportTables(TExperiment& exp, const std::string& folder, const std::string& pictureName) {
    TExpData& doc = exp.document;
    int32_t picture = 0;
    if (!pictureName.empty()) {
        picture = doc.Pictures.indexOf(pictureName);
        if (picture < 0) {
            ko::tellConsole("vx-export: no picture \"%s\" in the experiment\n", pictureName.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
        ko::tellConsole("vx-export: %s is no folder%s%s\n", folder.c_str(), ec ? ": " : "",
                        ec ? ec.message().c_str() : "");
        return 1;
    }

    TConsoleAsk ask;
    setExportAsk(&ask);
    struct TUninstall {
        ~TUninstall() { setExportAsk(nullptr); }
    } uninstall;
    const auto target = [&](const char* name) { ask.path = (std::filesystem::path(folder) / name).string(); };

    const TExportAreas areas = exportAreasOf(doc);
    const TExportThermo thermo = exportThermoOf(doc);
    const TExportResults results = exportResultsOf(doc);

    // the fluorescence kinetics come first, one per area
    std::vector<const ko::TFloatVector*> kinetics;
    const int32_t n = std::min(doc.AvgKinetics.firstThermal(), doc.Areas.count());
    for (int32_t i = 0; i < n; ++i) kinetics.push_back(doc.AvgKinetics.getKinetic(i));
    const TVisibleFlags visible(size_t(n), true);
    target("kinetics.txt");
    TKineticExport(kinetics, visible, doc.AvgKinetics.getTimes(), areas, thermo).execute();

    std::vector<int32_t> pictures;
    for (int32_t k = 0; k < doc.Pictures.count(); ++k) pictures.push_back(k);
    struct TNumeric {
        const char* file;
        bool frames;
        int32_t layout;
        bool deviation;
    };
    for (const TNumeric& t : {TNumeric{"numeric_frame_column.txt", true, kLayoutByColumn, false},
                              TNumeric{"numeric_frame_column_sd.txt", true, kLayoutByColumn, true},
                              TNumeric{"numeric_frame_row.txt", true, kLayoutByRow, false},
                              TNumeric{"numeric_frame_row_sd.txt", true, kLayoutByRow, true},
                              TNumeric{"numeric_avg_column.txt", false, kLayoutByColumn, false},
                              TNumeric{"numeric_avg_row.txt", false, kLayoutByRow, false}}) {
        ask.choice = TNumericChoice{true, t.layout, t.deviation};
        target(t.file);
        if (t.frames)
            TFramesNumericExport(pictures, nullptr, areas, results).execute();
        else
            TAvgNumericExport(pictures, nullptr, areas, results).execute();
    }

    ko::THistogram histogram;
    ko::TFloatMatrix matrix;
    if (picture < doc.Pictures.count() && doc.Pictures.getMatrix(picture, matrix)) {
        const ko::TIntMatrix* labels = doc.Areas.getLabelMap();
        if (labels && labels->width() == matrix.width() && labels->height() == matrix.height())
            histogram.compute(matrix, *labels, kHistogramBins);
        else
            histogram.compute(matrix, kHistogramBins);
    }
    target("histogram.txt");
    THistogramExport(&histogram).execute();
    return 0;
}

}  // namespace

const char* const kUsage =
    "usage: vx-export [--picture NAME] ARCHIVE FOLDER\n"
    "  writes the kinetics, numeric and histogram tables of the experiment archive into FOLDER\n"
    "  --picture NAME   the picture whose histogram is written (default: the first)\n";

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string pictureName;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--picture") {
            if (i + 1 >= argc) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            pictureName = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            ko::tellConsole("vx-export: unknown option %s\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int status = 1;
    try {
        // an export looks at no device
        initApplication(archiveToolStart());
        TExperiment* exp = GetExperiment();
        TConsoleDialogs dialogs("vx-export", false);
        // the experiment asks the console while the export lasts, no one after it
        TConsoleAsking asking(exp, &dialogs);
        const std::string archive = std::filesystem::absolute(args[0]).string();
        if (exp->openFile(archive)) status = exportTables(*exp, args[1], pictureName);
    } catch (const std::exception& e) {
        ko::tellConsole("vx-export: %s\n",
                        consoleReason(e.what(), "the start or the export failed by an error that gave no reason").c_str());
    }
    // a run whose settings could not be saved did not end well
    const std::string unsaved = exitApplication();
    if (!unsaved.empty()) {
        ko::tellConsole("vx-export: %s\n", consoleText(unsaved).c_str());
        if (status == 0) status = 1;
    }
    return status;
}
