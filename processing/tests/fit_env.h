// A fitting environment for the tests: a label map, frame times, pixel and
// area kinetics, check points, a storage, and a record of what the fit asked.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "processing/fitting.h"

namespace vxtest {

struct FitEnv {
    bool hasLabels = true;
    ko::TIntMatrix labels;
    std::vector<float> times;
    std::vector<std::vector<float>> pixels;  // kinetic of pixel (x, y) at y * width + x
    std::vector<std::vector<float>> areas;
    std::map<std::string, ko::TIME> checks;
    int64_t timeBase = 0;      // microseconds of frame 0
    int64_t frameInterval = 1;  // microseconds per frame
    ko::TStorage* storage = nullptr;

    std::vector<int32_t> progress;
    std::vector<ko::TIME> framesAsked;
    int timesAsked = 0;

    void bind(verdilux::TFitting& f) {
        f.OnGetLabelMap = [this](ko::TIntMatrix& m) {
            if (!hasLabels) return false;
            m = labels;
            return true;
        };
        f.OnGetTimes = [this](ko::TFloatVector& v) {
            ++timesAsked;
            v.items() = times;
        };
        f.OnGetPixelKinetic = [this](int32_t x, int32_t y, ko::TFloatVector& v) {
            v.items() = pixels[size_t(y) * size_t(labels.width()) + size_t(x)];
        };
        f.OnGetAreaCount = [this] { return int32_t(areas.size()); };
        f.OnGetAreaKinetic = [this](int32_t a, ko::TFloatVector& v) { v.items() = areas[size_t(a)]; };
        f.OnFindCheck = [this](const std::string& name, verdilux::TFsCheck& check) {
            auto it = checks.find(name);
            if (it == checks.end()) return false;
            check = verdilux::TFsCheck(it->second, name);
            return true;
        };
        f.OnTimeToFrame = [this](ko::TIME t) {
            framesAsked.push_back(t);
            return int32_t((t.microseconds() - timeBase) / frameInterval);
        };
        f.OnProgress = [this](int32_t p) { progress.push_back(p); };
        f.OnGetStorage = [this] { return storage; };
    }
};

// Model 3 at time x.
inline double rise(double a, double t, double off, double x) { return a * (1.0 - std::exp(-x / t)) + off; }

}  // namespace vxtest
