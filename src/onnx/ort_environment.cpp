/*
 * Creates the process-wide ONNX Runtime environment on first use and builds sessions from it,
 * either from bytes in memory or from a model file. The runtime reports trouble by throwing; the
 * creation functions catch its exceptions and hand back a Result with a kind and a message. A
 * caller first gets the environment from instance(), then asks it for sessions, which share its
 * thread-safe runtime state and its log callback.
 */
#include "onnx/ort_environment.h"

#include <onnxruntime_cxx_api.h>

#include <mutex>

#include "common/log.h"

namespace ql::onnx {
namespace {

constexpr const char* LOG_TARGET = "app_lib::onnx";
constexpr const char* ORT_LOG_TARGET = "ort";
constexpr const char* ENV_NAME = "quorumlane";

// The runtime's own messages join the program's log.
void ORT_API_CALL forward_ort_log(void* /*param*/, OrtLoggingLevel severity, const char* category,
                                  const char* /*logid*/, const char* code_location,
                                  const char* message) {
    // Error and fatal severities both land in the default branch, as would a severity this switch
    // does not know, so nothing serious is logged too quietly.
    switch (severity) {
        case ORT_LOGGING_LEVEL_VERBOSE:
        case ORT_LOGGING_LEVEL_INFO:
            log_debug(ORT_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
        case ORT_LOGGING_LEVEL_WARNING:
            log_warn(ORT_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
        default:
            log_error(ORT_LOG_TARGET, "[{}] {} ({})", category, message, code_location);
            break;
    }
}

// Separates a bad model or argument from a failure of the runtime itself. Codes without a case,
// ORT_NO_SUCHFILE among them, come out as Internal.
ErrorKind session_error_kind(OrtErrorCode code) {
    switch (code) {
        case ORT_INVALID_PROTOBUF:
        case ORT_INVALID_GRAPH:
        case ORT_INVALID_ARGUMENT:
        case ORT_NO_MODEL:
            return ErrorKind::InvalidInput;
        case ORT_NOT_IMPLEMENTED:
            return ErrorKind::Unsupported;
        default:
            return ErrorKind::Internal;
    }
}

}  // namespace

Result<void> validate(const SessionConfig& config) {
    // Zero is let through: ONNX Runtime reads it as "choose the thread count yourself".
    if (config.intra_op_threads < 0 || config.inter_op_threads < 0)
        return Error{ErrorKind::InvalidInput, "onnx session thread counts must not be negative"};
    return {};
}

struct OrtEnvironment::Impl {
    Ort::Env env;
};

OrtEnvironment::OrtEnvironment(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, after Impl is complete, because unique_ptr needs the full type to delete it; the
// header has just the forward declaration.
OrtEnvironment::~OrtEnvironment() = default;

Result<OrtEnvironment*> OrtEnvironment::instance() {
    static std::once_flag once;
    // Built before any session, so destroyed after the caches that keep sessions.
    static std::unique_ptr<OrtEnvironment> environment;
    // Static so that later callers, who skip the call_once body, still receive the first attempt's
    // error.
    static Error failure;
    // The lambda must catch its exceptions: one that escaped would leave the flag unset, and the
    // next caller would try the creation again.
    std::call_once(once, [] {
        try {
            auto impl = std::make_unique<Impl>(
                Impl{Ort::Env(ORT_LOGGING_LEVEL_WARNING, ENV_NAME, forward_ort_log, nullptr)});
            // Plain new, since the constructor is private and make_unique could not reach it.
            environment.reset(new OrtEnvironment(std::move(impl)));
            log_info(LOG_TARGET, "ONNX Runtime {} environment created", runtime_version());
        } catch (const std::exception& e) {
            failure = Error{ErrorKind::Internal, fmt::format("create ONNX Runtime environment: {}", e.what())};
            log_error(LOG_TARGET, "{}", failure.message);
        }
    });
    if (!environment) return failure;
    return environment.get();
}

Ort::Env& OrtEnvironment::env() { return impl_->env; }

Result<std::unique_ptr<Ort::Session>> OrtEnvironment::create_session(std::span<const std::byte> model,
                                                                     const SessionConfig& config) {
    if (auto valid = validate(config); !valid) return std::move(valid).error();
    if (model.empty()) return Error{ErrorKind::InvalidInput, "create onnx session: the model is empty"};
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(config.intra_op_threads);
        options.SetInterOpNumThreads(config.inter_op_threads);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        return std::make_unique<Ort::Session>(impl_->env, model.data(), model.size(), options);
    } catch (const Ort::Exception& e) {
        // Ort::Exception derives from std::exception, so its handler has to come first or the
        // error code would be lost.
        return Error{session_error_kind(e.GetOrtErrorCode()),
                     fmt::format("create onnx session from {} bytes: {}", model.size(), e.what())};
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("create onnx session from {} bytes: {}", model.size(), e.what())};
    }
}

Result<std::unique_ptr<Ort::Session>> OrtEnvironment::create_session_from_file(const std::filesystem::path& model,
                                                                               int intra_op_threads,
                                                                               FileSessionStep* failed_step) {
    // Advanced just before each call that may throw, so the handlers report the one that did: a
    // throw from SetIntraOpNumThreads yields Threads. On success the caller's failed_step is left
    // untouched.
    FileSessionStep step = FileSessionStep::Options;
    try {
        Ort::SessionOptions options;
        step = FileSessionStep::Threads;
        options.SetIntraOpNumThreads(intra_op_threads);
        step = FileSessionStep::Load;
        return std::make_unique<Ort::Session>(impl_->env, model.c_str(), options);
    } catch (const Ort::Exception& e) {
        if (failed_step) *failed_step = step;
        return Error{session_error_kind(e.GetOrtErrorCode()), e.what()};
    } catch (const std::exception& e) {
        if (failed_step) *failed_step = step;
        return Error{ErrorKind::Internal, e.what()};
    }
}

std::string OrtEnvironment::runtime_version() { return Ort::GetVersionString(); }

}  // namespace ql::onnx
