#pragma once
// Scripting of the fake sherpa-onnx runtime (libfake-sherpa-onnx-c-api.so) from tests and
// benchmarks. The program under test loads the fake through the real loader (point
// QL_SHERPA_ONNX_LIBRARY at fake_runtime_path()); this client reaches the same loaded copy.
//
//   ql::fake_sherpa::reset();
//   ql::fake_sherpa::configure({{"offline_results", {R"({"text":"你好"})", nullptr}}});
//   auto st = ql::fake_sherpa::state();   // counts, configs, decodes, online streams
//
// configure() members (each optional):
//   fail_offline_create / fail_online_create / fail_online_stream: bool, the create call gives NULL
//   offline_results: array of result texts (any text, JSON or not) or null (NULL), one per
//                    result read, appended to the queue
//   offline_default: the result once the queue is empty (text or null)
//   online_script:   [{"after_samples": N, "result": text or null}, ...]; a stream's result is
//                    that of the last step whose N is at most the samples it has accepted
//   ready_per_accept: decodes a stream is ready for after each feed and after input_finished
// state() members: counts {offline_recognizers_created, …_destroyed, offline_streams_created,
//   …, online_streams_created, online_streams_destroyed, offline_results_live, …},
//   offline_configs, online_configs (every config given, in order), offline_decodes (per
//   decoded stream: [{rate, count, all_zero}]), online_streams ([{id, accepted, decodes,
//   input_finished}]).

#include <filesystem>

#include <nlohmann/json.hpp>

namespace ql::fake_sherpa {

std::filesystem::path fake_runtime_path();
// Points QL_SHERPA_ONNX_LIBRARY at the fake for this process.
void use_fake_runtime();

void reset();
void configure(const nlohmann::json& settings);
nlohmann::json state();
// A count of state()["counts"], 0 when absent.
long long count(const char* name);

}  // namespace ql::fake_sherpa
