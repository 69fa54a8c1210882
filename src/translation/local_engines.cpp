#include "translation/local_engines.h"

namespace ql::translation {
namespace {

constexpr const char* OPUS_NOT_INSTALLED = "翻译模型未安装，请先到设置页下载 OPUS-MT 翻译模型。";
constexpr const char* HYMT2_NOT_INSTALLED = "Hy-MT2 翻译模型未安装，请先到设置页下载。";

}  // namespace

// Stand-in until the local encoder-decoder engine lands: no model can be loaded.
Result<std::shared_ptr<OpusMtEngine>> get_or_load_opus_engine(std::string_view) {
    return Error{ErrorKind::NotFound, OPUS_NOT_INSTALLED};
}

// Stand-in until the local encoder-decoder engine lands.
bool opus_model_installed(std::string_view) { return false; }

// Stand-in until the local encoder-decoder engine lands: nothing is ever loaded.
void unload_opus_engines() {}

// Stand-in until the local Hy-MT2 engine lands.
Result<std::string> translate_with_hymt2(const std::string&, const std::string&, bool, const TokenSink*) {
    return Error{ErrorKind::NotFound, HYMT2_NOT_INSTALLED};
}

}  // namespace ql::translation
