#pragma once
// The process's one ONNX Runtime environment and the sessions made from it. ONNX Runtime
// allows a single environment per process, and sherpa-onnx (loaded later from the same
// library copy) shares that process; every model session of the program starts here.
// The runtime's headers stay out of this header: callers that run a session include
// <onnxruntime_cxx_api.h> in their own .cpp file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace Ort {
struct Env;
struct Session;
}  // namespace Ort

namespace ql::onnx {

struct SessionConfig {
    int intra_op_threads = 1;  // small models run frame by frame: a thread pool costs more than it gains
    int inter_op_threads = 1;
};

Result<void> validate(const SessionConfig& config);

class OrtEnvironment {
public:
    // The environment, created on the first call (thread-safe) and destroyed at the end of
    // the process, after every session (the exit has stopped the threads that run them).
    // A failed creation is returned to every caller; it is not retried.
    static Result<OrtEnvironment*> instance();

    OrtEnvironment(const OrtEnvironment&) = delete;
    OrtEnvironment& operator=(const OrtEnvironment&) = delete;

    Ort::Env& env();

    // Builds a session from a model held in memory; the bytes are read only during the call.
    // A malformed model is an InvalidInput error.
    Result<std::unique_ptr<Ort::Session>> create_session(std::span<const std::byte> model,
                                                         const SessionConfig& config = {});

    // Builds a session from a model file with this many intra-op threads and the runtime's
    // defaults for everything else. A failure names the step that failed in `failed_step`,
    // so callers can word the options, the thread count and the model load apart.
    enum class FileSessionStep { Options, Threads, Load };
    Result<std::unique_ptr<Ort::Session>> create_session_from_file(const std::filesystem::path& model,
                                                                   int intra_op_threads,
                                                                   FileSessionStep* failed_step = nullptr);

    // The version of the loaded runtime library, e.g. "1.28.2".
    static std::string runtime_version();

    ~OrtEnvironment();

private:
    struct Impl;
    explicit OrtEnvironment(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::onnx
