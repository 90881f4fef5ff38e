// A small document for the Result page's core: areas, pictures with their
// per-area records, thermal frames so that it is not empty, and a folder of
// its own for the files the tests write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/frame_data.h"
#include "base/sync.h"
#include "base/thread.h"
#include "experiment/exp_data.h"
#include "imaging/area.h"

namespace vxanalysis {

inline ko::iptr<ko::TArea> areaOf(const std::string& name, std::vector<ko::TAreaLine> lines) {
    ko::iptr<ko::TArea> a(new ko::TArea);
    a->setName(name);
    a->setLines(std::move(lines));
    a->countPixels();
    return a;
}

class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        verdilux::registerDocumentClasses();
        dir = std::filesystem::temp_directory_path() /
              ("vx-analysis-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        doc.reset();
        std::filesystem::remove_all(dir);
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }
    // Thermal frames at 0, 0.5 s and 1 s: the document is then not empty.
    void addFrames(int32_t width = 4, int32_t height = 4) {
        for (int i = 0; i < 3; ++i) {
            auto* f = new ko::TFrameData(width, height, 12, 2);
            doc->IrFrames.addFrame(ko::TIME(i * 500000), f, 0);
        }
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::unique_ptr<verdilux::TExpData> doc = std::make_unique<verdilux::TExpData>();
    std::filesystem::path dir;
};

}  // namespace vxanalysis
