// Shared pieces of the experiment tests: main-thread execution and the
// class registrations a document needs, frames with known pixels, and a
// listener that records the work it sees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/sync.h"
#include "base/thread.h"
#include "base/vector.h"
#include "experiment/exp_data.h"
#include "imaging/area.h"

namespace vxtest {

// The stored classes a document reads and writes (once per test program).
using verdilux::registerDocumentClasses;

class ExperimentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::initThreads();
        registerDocumentClasses();
    }
    void TearDown() override {
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }
};

// A 2-byte frame whose every pixel holds the value.
inline ko::TFrameData* flatFrame(int32_t w, int32_t h, uint16_t value, int32_t bits = 12) {
    auto* f = new ko::TFrameData(w, h, bits, 2);
    uint8_t* p = f->pixels();
    for (int64_t k = 0; k < f->pixelCount(); ++k) {
        p[2 * k] = uint8_t(value & 0xff);
        p[2 * k + 1] = uint8_t(value >> 8);
    }
    return f;
}

inline uint16_t pixelOf(const ko::TFrameData& f, int64_t k) {
    return uint16_t(f.pixels()[2 * k] | (f.pixels()[2 * k + 1] << 8));
}

struct WorkLog : verdilux::TExpData::TCallback {
    WorkLog() {
        startWork = [this](uint8_t kind, const std::string& text) { lines.push_back("start " + std::to_string(kind) + " " + text); };
        stepWork = [this](int32_t percent) { steps.push_back(percent); };
        endWork = [this](uint8_t kind, int32_t value) { lines.push_back("end " + std::to_string(kind) + " " + std::to_string(value)); };
    }
    std::vector<std::string> lines;
    std::vector<int32_t> steps;
};

// The value of an attribute of the n-th child of a node.
inline std::string attrOf(ko::TXmlNode* node, int child, const char* name) {
    return (*node)[child]->attributes()[name]->asString();
}

}  // namespace vxtest
