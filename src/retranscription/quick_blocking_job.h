#pragma once
// Awaiting one blocking job from a command's task, with the messages the quick transcription
// and the recognition benchmark give when it fails.

#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/result.h"
#include "runtime/tasks.h"

namespace ql::retranscription {

// Runs `job` (returning Result<T>) on the blocking pool and waits. An exception escaping the
// job reads "<panicked>: <text>"; the job's own error gets "<failed>: " in front unless
// `failed` is empty.
template <class T, class F>
Result<T> await_blocking(F job, std::string_view panicked, std::string_view failed = {}) {
    Result<T> r = Error{ErrorKind::Internal, ""};
    try {
        r = runtime::block_on(runtime::spawn_blocking_with_result(std::move(job)));
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("{}: {}", panicked, e.what())};
    } catch (...) {
        return Error{ErrorKind::Internal, fmt::format("{}: unknown failure", panicked)};
    }
    if (!r && !failed.empty()) return Error{r.error().kind, fmt::format("{}: {}", failed, r.error().message)};
    return r;
}

}  // namespace ql::retranscription
