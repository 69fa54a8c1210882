/*
 * Drives the fake runtime through its one control symbol, exchanging JSON text. Each public
 * operation builds a request with an "op" and goes through call(), which resolves the symbol on
 * first use and turns an "error" reply into an exception.
 */
#include "fake_sherpa_control.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ql::fake_sherpa {
namespace {

using ControlFn = const char* (*)(const char*);

ControlFn control() {
    static ControlFn fn = [] {
        // The same path as the loader's, so both reach one loaded copy and one state.
        void* library = dlopen(fake_runtime_path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("dlopen fake runtime: ") + dlerror());
        auto f = reinterpret_cast<ControlFn>(dlsym(library, "FakeSherpaOnnxControl"));
        if (!f) throw std::runtime_error("fake runtime lacks FakeSherpaOnnxControl");
        return f;
    }();
    return fn;
}

nlohmann::json call(const nlohmann::json& request) {
    // Parsed at once, since the next control call overwrites the reply text. Reset and configure
    // answer with JSON null, which passes as success.
    auto reply = nlohmann::json::parse(control()(request.dump().c_str()), nullptr, false);
    if (reply.is_object() && reply.contains("error")) throw std::runtime_error(reply["error"].get<std::string>());
    return reply;
}

}  // namespace

std::filesystem::path fake_runtime_path() { return QL_FAKE_SHERPA_ONNX_LIBRARY; }

void use_fake_runtime() { setenv("QL_SHERPA_ONNX_LIBRARY", fake_runtime_path().c_str(), 1); }

void reset() { call({{"op", "reset"}}); }

void configure(const nlohmann::json& settings) {
    nlohmann::json request = settings;
    // Set after the copy, so an "op" in the settings cannot redirect the request.
    request["op"] = "configure";
    call(request);
}

nlohmann::json state() { return call({{"op", "state"}}); }

long long count(const char* name) {
    const auto s = state();
    const auto& counts = s["counts"];
    return counts.contains(name) ? counts[name].get<long long>() : 0;
}

}  // namespace ql::fake_sherpa
