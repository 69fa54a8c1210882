#pragma once
// A deterministic stand-in for the Hy-MT2 model, written at test time: after the prompt's
// closing "<｜hy_Assistant｜>" (one special token) it produces " Hello" and then its end
// token "<｜hy_end▁of▁sentence｜>", under the engine's sampling settings.

#include <filesystem>

namespace ql::test {

// Creates missing parent folders. False when the file cannot be written.
bool write_hymt_toy_gguf(const std::filesystem::path& path);

}  // namespace ql::test
