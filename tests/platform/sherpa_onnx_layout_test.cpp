// Our declarations of the runtime's config structs against the real library: every field
// gets a marker of its own, the library echoes the config it parsed (debug on) to stderr
// and refuses it (no model exists), and each marker must come back in its own field. A
// release that inserts a field moves the markers and fails here.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "transcription/asr_fixture.h"
#include "platform/sherpa_onnx/sherpa_onnx_c_api.h"

namespace {

// Runs f with file descriptor 2 sent to a file; returns what was written there.
template <class F>
std::string capture_stderr(F&& f) {
    ql::test::TempDir dir("ql-layout");
    const auto path = (dir / "stderr.txt").string();
    // Text buffered before the switch belongs to the old destination and must leave the buffer
    // first, or it would end up in the captured text.
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* file = std::fopen(path.c_str(), "w");
    // The switch is made on the descriptor, not on the stderr stream, so it also catches what a
    // loaded library writes through a stream or buffer of its own.
    dup2(fileno(file), 2);
    f();
    // Flushed while descriptor 2 still points at the file; after the next dup2 the rest of the
    // buffer would go to the real stderr and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loaded once per process and never closed, so the function pointers taken from it stay valid in
// both tests. RTLD_NOW resolves the library's functions at load time, so an unresolved one gives
// null here instead of ending the process at a later call. RTLD_LOCAL keeps its symbols out of the
// global scope, which is why the tests go through dlsym.
void* real_library() {
    static void* lib = dlopen((ql::test::build_lib_dir() / "libsherpa-onnx-c-api.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    return lib;
}

// Each marker is a plain substring search over the whole echo, so the order of the list does not
// matter. A marker that spans several fields also demands that they are printed side by side.
// EXPECT lets the loop go on, so one run names all the missing markers.
void expect_markers(const std::string& echo, std::initializer_list<const char*> fields) {
    for (const char* field : fields) EXPECT_NE(echo.find(field), std::string::npos) << "missing: " << field;
}

TEST(SherpaOnnxLayout, EveryOfflineFieldLandsInItsOwnPlace) {
    ASSERT_NE(real_library(), nullptr) << dlerror();
    auto create = reinterpret_cast<SoCreateOfflineRecognizerFn>(dlsym(real_library(), "SherpaOnnxCreateOfflineRecognizer"));
    ASSERT_NE(create, nullptr);
    SoOfflineRecognizerConfig c;
    // Fields that get no marker below are null or zero rather than stack garbage, which the
    // library would otherwise read as pointers.
    std::memset(&c, 0, sizeof c);
    c.feat_config = {16000, 80};
    auto& m = c.model_config;
    // The braces fill members in the order our header declares them, so a declaration in the wrong
    // order shows up as a value under the wrong name in the echo.
    m.transducer = {"TR_ENC", "TR_DEC", "TR_JOIN"};
    m.paraformer = {"PARA_MODEL"};
    m.nemo_ctc = {"NEMO_MODEL"};
    m.whisper = {"WH_ENC", "WH_DEC", "WH_LANG", "WH_TASK", 1234, 1, 1};
    m.tdnn = {"TDNN_MODEL"};
    m.tokens = "/nonexistent/tokens.txt";
    m.num_threads = 3;
    // Without debug the config is not echoed, and the markers would all be reported missing.
    m.debug = 1;
    m.provider = "cpu";
    m.model_type = "MODEL_TYPE";
    m.modeling_unit = "MODELING_UNIT";
    m.bpe_vocab = "BPE_VOCAB";
    m.telespeech_ctc = "TELE_CTC";
    m.sense_voice = {"/nonexistent/sense-voice.onnx", "SV_LANG", 1};
    m.moonshine = {"MS_PRE", "MS_ENC", "MS_UNC", "MS_CACHED", "MS_MERGED"};
    m.fire_red_asr = {"FR_ENC", "FR_DEC"};
    m.dolphin = {"DOLPHIN_MODEL"};
    m.zipformer_ctc = {"ZCTC_MODEL"};
    m.canary = {"CAN_ENC", "CAN_DEC", "CAN_SRC", "CAN_TGT", 0};
    m.wenet_ctc = {"WENET_MODEL"};
    m.omnilingual = {"OMNI_MODEL"};
    m.medasr = {"MEDASR_MODEL"};
    // The fractions here are sums of powers of two, such as 0.625 = 1/2 + 1/8, so a float holds
    // them exactly and the echo has no rounding to allow for.
    m.funasr_nano = {"FN_ADAPT", "FN_LLM", "FN_EMB", "FN_TOK", "FN_SYS", "FN_USER", 321, 0.125f, 0.625f, 77, "FN_LANG", 1, "FN_HOT"};
    m.fire_red_asr_ctc = {"FRCTC_MODEL"};
    // max_new_tokens and seed also exist in funasr_nano, so the numbers differ: 111 and 55 here,
    // 321 and 77 there. The echo prints hotwords first although it is the last member; its order
    // is not the struct's.
    m.qwen3_asr = {"Q3_CONV", "Q3_ENC", "Q3_DEC", "Q3_TOK", 999, 111, 0.375f, 0.875f, 55, "Q3_HOT"};
    // The two switches differ on purpose: if they changed places, the echo would read
    // use_punct=True, use_itn=False and the marker would not match.
    m.cohere_transcribe = {"CO_ENC", "CO_DEC", "CO_LANG", 0, 1};
    c.lm_config = {"LM_MODEL", 0.75f};
    c.decoding_method = "greedy_search";
    c.max_active_paths = 7;
    c.hotwords_file = "HOTWORDS_FILE";
    c.hotwords_score = 2.5f;
    c.rule_fsts = "RULE_FSTS";
    c.rule_fars = "RULE_FARS";
    c.blank_penalty = 0.25f;
    // HR_DICT is not expected back, but it holds the first place; without it HR_LEXICON and
    // HR_RULEFSTS would each land one member too early.
    c.hr = {"HR_DICT", "HR_LEXICON", "HR_RULEFSTS"};

    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
    // create ran and returned null.
    const void* handle = reinterpret_cast<const void*>(1);
    const std::string echo = capture_stderr([&] { handle = create(&c); });
    EXPECT_EQ(handle, nullptr);
    // Neighbouring literals with no comma between them join into one marker, as from
    // telespeech_ctc to bpe_vocab. A comma added there would split it into two searches and lose
    // the check that the parts adjoin.
    expect_markers(echo, {
        "encoder_filename=\"TR_ENC\", decoder_filename=\"TR_DEC\", joiner_filename=\"TR_JOIN\"",
        "paraformer=OfflineParaformerModelConfig(model=\"PARA_MODEL\")",
        "nemo_ctc=OfflineNemoEncDecCtcModelConfig(model=\"NEMO_MODEL\")",
        "language=\"WH_LANG\", task=\"WH_TASK\", tail_paddings=1234",
        "tdnn=OfflineTdnnModelConfig(model=\"TDNN_MODEL\")",
        "zipformer_ctc=OfflineZipformerCtcModelConfig(model=\"ZCTC_MODEL\")",
        "wenet_ctc=OfflineWenetCtcModelConfig(model=\"WENET_MODEL\")",
        "sense_voice=OfflineSenseVoiceModelConfig(model=\"/nonexistent/sense-voice.onnx\", language=\"SV_LANG\", use_itn=True)",
        "cached_decoder=\"MS_CACHED\", merged_decoder=\"MS_MERGED\"",
        "fire_red_asr=OfflineFireRedAsrModelConfig(encoder=\"FR_ENC\", decoder=\"FR_DEC\")",
        "dolphin=OfflineDolphinModelConfig(model=\"DOLPHIN_MODEL\")",
        "src_lang=\"CAN_SRC\", tgt_lang=\"CAN_TGT\", use_pnc=False",
        "language=\"CO_LANG\", use_punct=False, use_itn=True",
        "omnilingual=OfflineOmnilingualAsrCtcModelConfig(model=\"OMNI_MODEL\")",
        "max_new_tokens=321, temperature=0.125, top_p=0.625, seed=77, language=\"FN_LANG\", itn=True, hotwords=\"FN_HOT\"",
        "medasr=OfflineMedAsrCtcModelConfig(model=\"MEDASR_MODEL\")",
        "fire_red_asr_ctc=OfflineFireRedAsrCtcModelConfig(model=\"FRCTC_MODEL\")",
        "hotwords=\"Q3_HOT\", max_total_len=999, max_new_tokens=111, temperature=0.375, top_p=0.875, seed=55",
        "telespeech_ctc=\"TELE_CTC\", tokens=\"/nonexistent/tokens.txt\", num_threads=3, debug=True, provider=\"cpu\", "
        "model_type=\"MODEL_TYPE\", modeling_unit=\"MODELING_UNIT\", bpe_vocab=\"BPE_VOCAB\"",
        "lm_config=OfflineLMConfig(model=\"LM_MODEL\", scale=0.75",
        "decoding_method=\"greedy_search\", max_active_paths=7, hotwords_file=\"HOTWORDS_FILE\", hotwords_score=2.5, "
        "blank_penalty=0.25, rule_fsts=\"RULE_FSTS\", rule_fars=\"RULE_FARS\"",
        "hr=HomophoneReplacerConfig(lexicon=\"HR_LEXICON\", rule_fsts=\"HR_RULEFSTS\")",
    });
}

// Works like the offline test, with the online structs and an ON_ prefix on most of the strings.
TEST(SherpaOnnxLayout, EveryOnlineFieldLandsInItsOwnPlace) {
    ASSERT_NE(real_library(), nullptr) << dlerror();
    auto create = reinterpret_cast<SoCreateOnlineRecognizerFn>(dlsym(real_library(), "SherpaOnnxCreateOnlineRecognizer"));
    ASSERT_NE(create, nullptr);
    SoOnlineRecognizerConfig c;
    // Zeroing matters to the result too: the echo is expected to contain warm_up=0, which no line
    // below sets.
    std::memset(&c, 0, sizeof c);
    c.feat_config = {16000, 80};
    auto& m = c.model_config;
    m.transducer = {"ON_TR_ENC", "ON_TR_DEC", "ON_TR_JOIN"};
    m.paraformer = {"ON_PARA_ENC", "ON_PARA_DEC"};
    m.zipformer2_ctc = {"ON_Z2CTC"};
    m.tokens = "/nonexistent/tokens.txt";
    m.num_threads = 3;
    m.provider = "cpu";
    m.debug = 1;
    m.model_type = "ON_MODEL_TYPE";
    m.modeling_unit = "ON_MODELING_UNIT";
    m.bpe_vocab = "ON_BPE";
    m.tokens_buf = "";
    m.nemo_ctc = {"ON_NEMO"};
    m.t_one_ctc = {"ON_TONE"};
    c.decoding_method = "modified_beam_search";
    c.max_active_paths = 9;
    c.enable_endpoint = 1;
    // Rules 1 and 2 are both echoed as min_trailing_silence, so only their different values, 3.25
    // and 1.75, tell the two markers apart.
    c.rule1_min_trailing_silence = 3.25f;
    c.rule2_min_trailing_silence = 1.75f;
    c.rule3_min_utterance_length = 21.5f;
    c.hotwords_file = "ON_HOTWORDS";
    c.hotwords_score = 2.5f;
    // 4321 is expected back as max_active, well away from the 9 given to the similarly named
    // max_active_paths.
    c.ctc_fst_decoder_config = {"ON_GRAPH", 4321};
    c.rule_fsts = "ON_RULE_FSTS";
    c.rule_fars = "ON_RULE_FARS";
    c.blank_penalty = 0.5f;
    c.hotwords_buf = "";
    c.hr = {"ON_HR_DICT", "ON_HR_LEX", "ON_HR_RULE"};

    const void* handle = reinterpret_cast<const void*>(1);
    const std::string echo = capture_stderr([&] { handle = create(&c); });
    EXPECT_EQ(handle, nullptr);
    // The provider is a marker of its own because, unlike in the offline echo, it is not printed
    // between debug and model_type.
    expect_markers(echo, {
        "transducer=OnlineTransducerModelConfig(encoder=\"ON_TR_ENC\", decoder=\"ON_TR_DEC\", joiner=\"ON_TR_JOIN\")",
        "paraformer=OnlineParaformerModelConfig(encoder=\"ON_PARA_ENC\", decoder=\"ON_PARA_DEC\")",
        "zipformer2_ctc=OnlineZipformer2CtcModelConfig(model=\"ON_Z2CTC\")",
        "nemo_ctc=OnlineNeMoCtcModelConfig(model=\"ON_NEMO\")",
        "t_one_ctc=OnlineToneCtcModelConfig(model=\"ON_TONE\")",
        "provider=\"cpu\"",
        "tokens=\"/nonexistent/tokens.txt\", num_threads=3, warm_up=0, debug=True, model_type=\"ON_MODEL_TYPE\", "
        "modeling_unit=\"ON_MODELING_UNIT\", bpe_vocab=\"ON_BPE\"",
        "min_trailing_silence=3.25", "min_trailing_silence=1.75", "min_utterance_length=21.5",
        "ctc_fst_decoder_config=OnlineCtcFstDecoderConfig(graph=\"ON_GRAPH\", max_active=4321)",
        "enable_endpoint=True, max_active_paths=9, hotwords_score=2.5, hotwords_file=\"ON_HOTWORDS\", "
        "decoding_method=\"modified_beam_search\", blank_penalty=0.5",
        "rule_fsts=\"ON_RULE_FSTS\", rule_fars=\"ON_RULE_FARS\"",
        "hr=HomophoneReplacerConfig(lexicon=\"ON_HR_LEX\", rule_fsts=\"ON_HR_RULE\")",
    });
}

}  // namespace
