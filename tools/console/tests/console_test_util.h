// Helpers of the console programs' tests: child processes, archives packed
// by GNU tar, PNG files decoded by libpng.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/test_util.h"

extern char** environ;

namespace vxtest {

struct TRun {
    int code = -1;        // exit status, or -1 when the child did not exit normally
    int signal = 0;
    std::string out, err;
};

// Runs a program (looked up on PATH) with its output caught in files.
// `env` entries "NAME=value" are set in its environment; `cwd` is its folder.
inline TRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                       const std::string& cwd = {}) {
    TempDir io;
    TRun r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> envs;
    envs.insert(envs.end(), env.begin(), env.end());
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : env) replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) envs.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = readFile(io / "out");
    r.err = readFile(io / "err");
    return r;
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Members written into a staging folder, then packed by GNU tar.
class ArchiveBuilder {
public:
    void add(const std::string& name, const std::string& data) {
        writeFile(m_stage / name, data);
        m_names.push_back(name);
    }
    void addFolder(const std::string& name) {
        std::filesystem::create_directories(m_stage / name);
        m_names.push_back(name);
    }
    // Packs the members in the order added; true when tar succeeded.
    bool build(const std::string& archive) const {
        std::vector<std::string> args = {"tar", "--format=ustar", "--no-recursion", "-cf", archive, "-C",
                                         m_stage.path()};
        args.insert(args.end(), m_names.begin(), m_names.end());
        return runProgram(args).code == 0;
    }

private:
    TempDir m_stage;
    std::vector<std::string> m_names;
};

// A web-camera picture member: class name, NUL, width, height, two more
// 32-bit integers, then RGB rows.
inline std::string imageMember(int32_t width, int32_t height, const std::string& pixels,
                               const std::string& typeText = "TFrameData") {
    std::string m = typeText;
    m += '\0';
    for (int32_t v : {width, height, int32_t(24), int32_t(0)})
        for (int i = 0; i < 4; ++i) m += char((uint32_t(v) >> (8 * i)) & 0xff);
    return m + pixels;
}

inline std::string gradient(int width, int height) {
    std::string p;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            p += char(x * 7 + y);
            p += char(y * 13);
            p += char((x ^ y) * 3);
        }
    return p;
}

struct TPngPixels {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::string rgb;
};

inline TPngPixels decodePng(const std::string& path) {
    TPngPixels p;
    png_image img = {};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return p;
    img.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(img));
    p.width = img.width;
    p.height = img.height;
    p.ok = png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr) != 0;
    return p;
}

// Every regular file below a folder, relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vxtest
