/*
 * Describes the recogniser library's C structs and calls by hand, so that they can be reached
 * through pointers looked up at run time. Small structs, one per model family, are nested by value
 * in an offline or an online model config, which in turn sits in the recogniser config that a
 * create call takes by pointer. The other calls work on opaque recogniser and stream handles, and
 * a JSON result goes back to the library through its own destroy call. The compiler accepts any
 * field order, so an edit here has to follow the library's.
 */
#pragma once
// Our own declarations of the sherpa-onnx 1.13.8 C interface subset that the recognisers use.
// The config structs must match the library's layout field for field: releases add fields
// in the middle, so the loader refuses any other version and a layout test in CI fills
// every field with a marker and checks the library's own echo of the config.
// Plain C: included by the loader and by the test runtime that mimics the library.

#include <cstdint>

extern "C" {
// ---- configs, in the library's field order (names are ours)
// ---- shared
struct SoFeatureConfig { int32_t sample_rate; int32_t feature_dim; };
// Nested by value as the last member of both recogniser configs, so a change of size here changes
// both of them.
struct SoHomophoneReplacerConfig { const char* dict_dir; const char* lexicon; const char* rule_fsts; };

// ---- offline
struct SoOfflineTransducer { const char* encoder; const char* decoder; const char* joiner; };
struct SoOfflineParaformer { const char* model; };
struct SoOfflineNemoCtc { const char* model; };
// With 8-byte pointers the three integers end at byte 44 and padding rounds the struct up to 48. A
// fourth int32_t would still give 48, so an unchanged sizeof does not prove an unchanged layout.
struct SoOfflineWhisper {
    const char* encoder; const char* decoder; const char* language; const char* task;
    int32_t tail_paddings; int32_t enable_token_timestamps; int32_t enable_segment_timestamps;
};
struct SoOfflineTdnn { const char* model; };
// The one offline family that the runtime fills in. It does so by position, and model and language
// have the same type, so swapping them here would compile and pass each string as the other.
struct SoOfflineSenseVoice { const char* model; const char* language; int32_t use_itn; };
struct SoOfflineMoonshine {
    const char* preprocessor; const char* encoder; const char* uncached_decoder;
    const char* cached_decoder; const char* merged_decoder;
};
struct SoOfflineFireRedAsr { const char* encoder; const char* decoder; };
struct SoOfflineDolphin { const char* model; };
struct SoOfflineZipformerCtc { const char* model; };
struct SoOfflineCanary {
    const char* encoder; const char* decoder; const char* src_lang; const char* tgt_lang; int32_t use_pnc;
};
struct SoOfflineWenetCtc { const char* model; };
struct SoOfflineOmnilingual { const char* model; };
struct SoOfflineMedAsr { const char* model; };
// The order mixes pointers and numbers: with 8-byte pointers, language sits at byte 64, itn at 72
// and, after four bytes of padding, hotwords at 80. Grouping the pointers together would move all
// three.
struct SoOfflineFunAsrNano {
    const char* encoder_adaptor; const char* llm; const char* embedding; const char* tokenizer;
    const char* system_prompt; const char* user_prompt;
    int32_t max_new_tokens; float temperature; float top_p; int32_t seed;
    const char* language; int32_t itn; const char* hotwords;
};
struct SoOfflineFireRedAsrCtc { const char* model; };
// The five 4-byte numbers end at byte 52 with 8-byte pointers, so hotwords starts at 56 after
// padding.
struct SoOfflineQwen3Asr {
    const char* conv_frontend; const char* encoder; const char* decoder; const char* tokenizer;
    int32_t max_total_len; int32_t max_new_tokens; float temperature; float top_p; int32_t seed;
    const char* hotwords;
};
struct SoOfflineCohereTranscribe {
    const char* encoder; const char* decoder; const char* language; int32_t use_punct; int32_t use_itn;
};

// The families lie side by side, not in a union, so each takes up space even when unused. A caller
// zeroes the whole struct and fills in the family it wants; the others keep null pointers.
struct SoOfflineModelConfig {
    SoOfflineTransducer transducer;
    SoOfflineParaformer paraformer;
    SoOfflineNemoCtc nemo_ctc;
    SoOfflineWhisper whisper;
    SoOfflineTdnn tdnn;
    // The settings common to all families come after the first five families and before the rest.
    // Moving them to the front would shift the offset of every family.
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SoOfflineSenseVoice sense_voice;
    SoOfflineMoonshine moonshine;
    SoOfflineFireRedAsr fire_red_asr;
    SoOfflineDolphin dolphin;
    SoOfflineZipformerCtc zipformer_ctc;
    SoOfflineCanary canary;
    SoOfflineWenetCtc wenet_ctc;
    SoOfflineOmnilingual omnilingual;
    SoOfflineMedAsr medasr;
    SoOfflineFunAsrNano funasr_nano;
    SoOfflineFireRedAsrCtc fire_red_asr_ctc;
    SoOfflineQwen3Asr qwen3_asr;
    SoOfflineCohereTranscribe cohere_transcribe;
};
// The runtime sets scale and leaves model null.
struct SoOfflineLMConfig { const char* model; float scale; };
// Passed to the create call by pointer, with no size or version field beside it, so the library
// cannot tell from the call that a layout differs.
struct SoOfflineRecognizerConfig {
    SoFeatureConfig feat_config;
    SoOfflineModelConfig model_config;
    SoOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SoHomophoneReplacerConfig hr;
};

// ---- online
struct SoOnlineTransducer { const char* encoder; const char* decoder; const char* joiner; };
// Two paths, where the offline struct of the same family has one; the two are not interchangeable.
struct SoOnlineParaformer { const char* encoder; const char* decoder; };
struct SoOnlineZipformer2Ctc { const char* model; };
struct SoOnlineNemoCtc { const char* model; };
struct SoOnlineToneCtc { const char* model; };
// Not a shorter copy of the offline model config: it has its own order, so code that fills one by
// position cannot be reused for the other.
struct SoOnlineModelConfig {
    SoOnlineTransducer transducer;
    SoOnlineParaformer paraformer;
    SoOnlineZipformer2Ctc zipformer2_ctc;
    const char* tokens;
    int32_t num_threads;
    // Here provider comes before debug; in the offline model config debug comes first.
    const char* provider;
    int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    // A pointer and its length belong together. The runtime leaves them null and 0 and sets tokens
    // instead.
    const char* tokens_buf;
    int32_t tokens_buf_size;
    SoOnlineNemoCtc nemo_ctc;
    SoOnlineToneCtc t_one_ctc;
};
struct SoOnlineCtcFstDecoderConfig { const char* graph; int32_t max_active; };
struct SoOnlineRecognizerConfig {
    SoFeatureConfig feat_config;
    SoOnlineModelConfig model_config;
    const char* decoding_method;
    int32_t max_active_paths;
    // The runtime passes 0 here, and the three rule thresholds below stay 0 as well.
    int32_t enable_endpoint;
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SoOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    // Another pointer and length pair, left null and 0 by the runtime.
    const char* hotwords_buf;
    int32_t hotwords_buf_size;
    SoHomophoneReplacerConfig hr;
};

// ---- opaque handles
struct SherpaOnnxOfflineRecognizer;
// The handle types are declared but never defined, so they can only be used through pointers.
// Keeping four separate types makes the compiler reject an offline stream passed to an online
// call.
struct SherpaOnnxOfflineStream;
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

// ---- the calls, as function pointer types
using SoGetVersionStrFn = const char* (*)();
using SoCreateOfflineRecognizerFn = const SherpaOnnxOfflineRecognizer* (*)(const SoOfflineRecognizerConfig*);
using SoDestroyOfflineRecognizerFn = void (*)(const SherpaOnnxOfflineRecognizer*);
using SoCreateOfflineStreamFn = const SherpaOnnxOfflineStream* (*)(const SherpaOnnxOfflineRecognizer*);
using SoDestroyOfflineStreamFn = void (*)(const SherpaOnnxOfflineStream*);
using SoAcceptWaveformOfflineFn = void (*)(const SherpaOnnxOfflineStream*, int32_t sample_rate,
                                           const float* samples, int32_t n);
using SoDecodeOfflineStreamFn = void (*)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
using SoGetOfflineStreamResultAsJsonFn = const char* (*)(const SherpaOnnxOfflineStream*);
using SoDestroyOfflineStreamResultJsonFn = void (*)(const char*);

using SoCreateOnlineRecognizerFn = const SherpaOnnxOnlineRecognizer* (*)(const SoOnlineRecognizerConfig*);
using SoDestroyOnlineRecognizerFn = void (*)(const SherpaOnnxOnlineRecognizer*);
using SoCreateOnlineStreamFn = const SherpaOnnxOnlineStream* (*)(const SherpaOnnxOnlineRecognizer*);
using SoDestroyOnlineStreamFn = void (*)(const SherpaOnnxOnlineStream*);
using SoOnlineStreamAcceptWaveformFn = void (*)(const SherpaOnnxOnlineStream*, int32_t sample_rate,
                                                const float* samples, int32_t n);
using SoIsOnlineStreamReadyFn = int32_t (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using SoDecodeOnlineStreamFn = void (*)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
using SoOnlineStreamInputFinishedFn = void (*)(const SherpaOnnxOnlineStream*);
using SoGetOnlineStreamResultAsJsonFn = const char* (*)(const SherpaOnnxOnlineRecognizer*,
                                                        const SherpaOnnxOnlineStream*);
using SoDestroyOnlineStreamResultJsonFn = void (*)(const char*);
}

// The only version whose layout these declarations describe.
inline constexpr const char* SHERPA_ONNX_EXPECTED_VERSION = "1.13.8";
