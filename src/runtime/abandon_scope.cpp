/*
 * Holds each thread's own reference to a shared flag; a thread that has none counts as not
 * abandoned.
 */
#include "runtime/abandon_scope.h"

namespace ql::runtime {

namespace {
thread_local AbandonFlag current_flag;
}

AbandonFlag current_abandon_flag() { return current_flag; }

void set_current_abandon_flag(AbandonFlag flag) { current_flag = std::move(flag); }

bool current_work_abandoned() { return current_flag && current_flag->load(); }

}  // namespace ql::runtime
