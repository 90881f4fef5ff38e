// The experiment archive at full size: 600 frames of 1392x1040 16-bit
// pixels. Each of our operations runs beside the GNU tar command that does
// the same work on the same archive (the page cache is warm for both).
// Writing reports the closing step (end blocks, fsync, rename) apart.
//
// Row "ArchiveFromFiles600" for bench/ratios: the 600 frames as files on
// disk written into an archive (each file read into its member), beside
// GNU tar archiving the same files followed by an fsync of its archive.
// Both sides are timed on the wall (disk work is no processor time). Row
// "ArchiveFromFilesInPieces600": the same with each file read into its
// member a piece at a time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/storage/tar_storage.h"
#include "base/stream.h"
#include "base/tests/test_util.h"

namespace {

constexpr int kFrames = 600;
constexpr int32_t kFrameBytes = 1392 * 1040 * 2;

const std::string& workDir() {
    static const vxtest::TempDir scratch;  // removed when the program ends
    return scratch.path();
}

const std::string& frame() {
    static const std::string bytes = [] {
        std::string s(size_t(kFrameBytes), '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = char(i * 31 % 253);
        return s;
    }();
    return bytes;
}

std::string memberName(int i) { return "/camera0/frame" + std::to_string(10000 + i).substr(1); }

// Writes the archive; returns the seconds spent in close().
double writeArchive(const std::string& path) {
    ko::TTarStorage tar;
    tar.openWrite(path);
    for (int i = 0; i < kFrames; ++i) {
        ko::iptr<ko::TStream> s = tar.open(memberName(i), "w");
        s->write(frame().data(), kFrameBytes);
        s->close();
    }
    const auto t0 = std::chrono::steady_clock::now();
    tar.close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const std::string& archive() {
    static const std::string path = [] {
        const std::string p = workDir() + "/exp.tar";
        writeArchive(p);
        return p;
    }();
    return path;
}

void shell(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_OpenIndex(benchmark::State& state) {
    archive();
    for (auto _ : state) {
        ko::TTarStorage tar;
        tar.openRead(archive());
        benchmark::DoNotOptimize(tar.index().size());
    }
}

void BM_GnuTarList(benchmark::State& state) {
    archive();
    for (auto _ : state) shell(state, "tar -tf '" + archive() + "' >/dev/null");
}

void BM_ReadAllMembers(benchmark::State& state) {
    archive();
    std::vector<char> buffer(static_cast<size_t>(kFrameBytes));
    for (auto _ : state) {
        ko::TTarStorage tar;
        tar.openRead(archive());
        for (int i = 0; i < kFrames; ++i) {
            ko::iptr<ko::TStream> s = tar.open(memberName(i), "r");
            benchmark::DoNotOptimize(s->read(buffer.data(), s->size()));
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
}

void BM_GnuTarExtractToNull(benchmark::State& state) {
    archive();
    for (auto _ : state) shell(state, "tar -xOf '" + archive() + "' >/dev/null");
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
}

void BM_WriteArchive(benchmark::State& state) {
    const std::string path = workDir() + "/written.tar";
    double closing = 0;
    for (auto _ : state) closing += writeArchive(path);
    state.counters["close_fsync_s"] = benchmark::Counter(closing, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
}

void BM_GnuTarCreate(benchmark::State& state) {
    // The same frames as files, archived by GNU tar (no fsync of its own).
    const std::string src = workDir() + "/frames";
    std::filesystem::create_directories(src + "/camera0");
    for (int i = 0; i < kFrames; ++i) {
        const std::string p = src + memberName(i);
        if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(frame().data(), 1, frame().size(), f);
            std::fclose(f);
        }
    }
    for (auto _ : state) shell(state, "tar --format=ustar -C '" + src + "' -cf '" + workDir() + "/gnu.tar' .");
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
    std::filesystem::remove_all(src);
}

// The frames as files, made once.
const std::string& frameFiles() {
    static const std::string src = [] {
        const std::string dir = workDir() + "/files";
        std::filesystem::create_directories(dir + "/camera0");
        for (int i = 0; i < kFrames; ++i) {
            const std::string p = dir + memberName(i);
            if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
                std::fwrite(frame().data(), 1, frame().size(), f);
                std::fclose(f);
            }
        }
        return dir;
    }();
    return src;
}

void BM_ArchiveFromFilesOurs(benchmark::State& state) {
    const std::string src = frameFiles();
    const std::string path = workDir() + "/fromfiles.tar";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ko::TTarStorage tar;
        tar.openWrite(path);
        for (int i = 0; i < kFrames; ++i) {
            const std::string bytes = ko::fileToString(src + memberName(i));
            ko::iptr<ko::TStream> s = tar.open(memberName(i), "w");
            s->write(bytes.data(), int32_t(bytes.size()));
            s->close();
        }
        tar.close();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
}

// The same, each file read into its member a piece at a time (no copy of
// the whole file).
void BM_ArchiveFromFilesInPieces(benchmark::State& state) {
    const std::string src = frameFiles();
    const std::string path = workDir() + "/frompieces.tar";
    std::vector<char> piece(size_t(1) << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ko::TTarStorage tar;
        tar.openWrite(path);
        for (int i = 0; i < kFrames; ++i) {
            ko::TFStream in(src + memberName(i), "r");
            ko::iptr<ko::TStream> s = tar.open(memberName(i), "w");
            for (int32_t n; (n = in.read(piece.data(), int32_t(piece.size()))) > 0;) s->write(piece.data(), n);
            s->close();
        }
        tar.close();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
}

void BM_ArchiveFromFilesGnuTar(benchmark::State& state) {
    const std::string src = frameFiles();
    const std::string path = workDir() + "/gnufromfiles.tar";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        shell(state, "tar --format=ustar -C '" + src + "' -cf '" + path + "' .");
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("fsync of the GNU tar archive failed");
        if (fd >= 0) ::close(fd);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kFrameBytes);
}

}  // namespace

BENCHMARK(BM_ArchiveFromFilesOurs)->Name("ArchiveFromFiles600/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ArchiveFromFilesInPieces)->Name("ArchiveFromFilesInPieces600/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ArchiveFromFilesGnuTar)->Name("ArchiveFromFilesInPieces600/tar")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ArchiveFromFilesGnuTar)->Name("ArchiveFromFiles600/tar")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnuTarList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllMembers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GnuTarExtractToNull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteArchive)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GnuTarCreate)->Unit(benchmark::kMillisecond)->Iterations(2);
