// The runtime libraries copied into the build's lib folder: the program starts without
// LD_LIBRARY_PATH, and sherpa-onnx, loaded at run time, shares the one ONNX Runtime.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "onnx/ort_environment.h"

namespace fs = std::filesystem;

namespace {

fs::path build_dir() {
    const char* dir = std::getenv("QL_BUILD_DIR");
    return dir ? fs::path(dir) : fs::path();
}

// Runs a program with nothing of the caller's environment but the sanitizer settings,
// in `cwd`; returns its wait status.
int run_with_clean_env(const fs::path& program, const fs::path& cwd) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + cwd.string(),
                                 "XDG_DATA_HOME=" + (cwd / "data").string(),
                                 "XDG_CONFIG_HOME=" + (cwd / "config").string(),
                                 "XDG_CACHE_HOME=" + (cwd / "cache").string()};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

TEST(RuntimeLibraries, ExecutableRunsFromTheBuildTreeWithoutLibraryPath) {
    ASSERT_FALSE(build_dir().empty()) << "QL_BUILD_DIR is set by ctest";
    const fs::path exe = build_dir() / "bin" / "quorumlane";
    ASSERT_TRUE(fs::exists(exe));
    for (const char* lib : {"libonnxruntime.so", "libsherpa-onnx-c-api.so"})
        EXPECT_TRUE(fs::exists(build_dir() / "lib" / lib)) << lib;

    const fs::path cwd = fs::temp_directory_path() / ("ql-runtime-libs-" + std::to_string(getpid()));
    fs::create_directories(cwd);
    const int status = run_with_clean_env(exe, cwd);
    fs::remove_all(cwd);
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    // 127 would mean it did not start at all. Without a display the program starts, its
    // libraries resolved, and ends with the no-display code 1 before it opens anything.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "exit code " << WEXITSTATUS(status);
}

TEST(RuntimeLibraries, SherpaOnnxLoadsBesideTheExecutableAndSharesOneOnnxRuntime) {
    ASSERT_TRUE(ql::onnx::OrtEnvironment::instance());  // this process's own ONNX Runtime is in use
    const fs::path lib = build_dir() / "lib" / "libsherpa-onnx-c-api.so";
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(dlsym(handle, "SherpaOnnxGetVersionStr"));
    auto ort_version = reinterpret_cast<VersionFn>(dlsym(handle, "SherpaOnnxGetOnnxruntimeVersionStr"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(ort_version, nullptr);
    EXPECT_STREQ(version(), "1.13.8");
    EXPECT_EQ(ort_version(), ql::onnx::OrtEnvironment::runtime_version());

    std::set<std::string> ort_copies;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.ends_with("/libonnxruntime.so"))
            ort_copies.insert(fs::canonical(line.substr(slash)).string());
    }
    EXPECT_EQ(ort_copies, (std::set<std::string>{fs::canonical(build_dir() / "lib" / "libonnxruntime.so").string()}));
    // Left loaded, as the program keeps it: unloading drops the library's static objects
    // while their allocations are still alive, which the leak checker reports.
}

}  // namespace
