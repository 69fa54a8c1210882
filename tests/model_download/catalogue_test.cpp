// The catalogue's lookups and install test, the job registry, source labels and order, and
// the list/delete/cancel commands.

#include <gtest/gtest.h>

#include "model_download/catalogue.h"
#include "model_download/model_jobs.h"
#include "model_fixture.h"
#include "model_download/models_directory.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using namespace ql::model_download;
using nlohmann::json;

// Adds nothing to ModelTest and only gives these tests their own suite name.
class Catalogue : public ModelTest {};

TEST_F(Catalogue, LookupIsExactAndDirNamesFollowTheEntry) {
    struct Case {
        const char* id;
        std::optional<std::string> dir;
    };
    // A different case or a trailing space is enough to miss. The last row shows why the folder
    // name must be read from the entry: it lacks the id's "-it-q4_k_m" ending in that form and
    // cannot be had by copying the id.
    const Case cases[] = {
        {"sense-voice", "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17"},
        {"Sense-voice", std::nullopt},
        {"sense-voice ", std::nullopt},
        {"", std::nullopt},
        {"opus-mt-en-zh", "opus-mt-en-zh"},
        {"gemma-3-4b-it-q4_k_m", "gemma-3-4b-it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(model_dir_name(c.id), c.dir);
        // Both lookups must agree on which ids exist: a folder name comes back exactly when there
        // is an entry.
        EXPECT_EQ(find_model_spec(c.id) != nullptr, c.dir.has_value());
    }
    // Compares addresses, not contents: the lookup returns a pointer into the catalogue itself,
    // whose first entry is sense-voice.
    EXPECT_EQ(find_model_spec("sense-voice"), &model_catalogue()[0]);
}

TEST_F(Catalogue, InstalledOnlyWhenEveryRequiredFileIsInItsOwnFolder) {
    const ModelSpec& opus = *find_model_spec("opus-mt-zh-en");
    const fs::path dir = models_ / "opus-mt-zh-en";
    write_file(dir / "encoder_model_int8.onnx", "e");
    write_file(dir / "tokenizer.json", "{}");
    // Two of the three required files are there; the model counts as installed only after the
    // decoder is written too.
    EXPECT_FALSE(model_files_present(models_, opus));
    write_file(dir / "decoder_model_merged_int8.onnx", "d");
    EXPECT_TRUE(model_files_present(models_, opus));

    // The right file name directly in the models folder does not count; it has to be in the
    // model's own subfolder.
    write_file(models_ / "Hy-MT2-1.8B-Q4_K_M.gguf", "GGUF");
    EXPECT_FALSE(hy_mt2_model_present());
    write_file(models_ / "hy-mt2-1.8b" / "Hy-MT2-1.8B-Q4_K_M.gguf", "GGUF");
    EXPECT_TRUE(hy_mt2_model_present());

    // A change of the models folder counts from the next call on.
    const fs::path other = home_.home() / "other-models";
    // Nothing is copied to the new folder, so an answer remembered from the call above would still
    // be true and fail the next check.
    ASSERT_TRUE(model_download::set_models_directory_custom(other.string()));
    EXPECT_FALSE(hy_mt2_model_present());
}

TEST_F(Catalogue, RepoAddressesIgnoreTrailingSlashes) {
    ModelSource one{.kind = ModelSource::Kind::Repo, .base_url = "https://hub.example/acct/repo",
                    .revision_path = "resolve/main", .remote_files = {"onnx/a.onnx", "b.json"}};
    ModelSource two = one;
    // Now ends in two slashes, yet the addresses must come out the same. Each one is base,
    // revision path and remote file joined by single slashes, with subfolders such as onnx/ kept.
    two.base_url += "//";
    EXPECT_EQ(source_urls(two), source_urls(one));
    EXPECT_EQ(source_urls(one), (std::vector<std::string>{"https://hub.example/acct/repo/resolve/main/onnx/a.onnx",
                                                          "https://hub.example/acct/repo/resolve/main/b.json"}));
}

TEST_F(Catalogue, GgufCheckReadsTheFirstFourBytes) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::string error;                 // empty: passes
    };
    // "GGUF" alone passes, so nothing after the magic is looked at. "GGUG" is long enough and
    // fails on its fourth byte, while three bytes get the message about size instead.
    const Case cases[] = {
        {"three bytes", "GGU", "文件太小，不是有效的 GGUF 模型"},
        {"exactly the magic", "GGUF", ""},
        {"other magic", std::string("GGUG") + std::string(100, 'x'), "所选文件不是有效的 GGUF 模型（magic 校验失败）"},
        {"missing", std::nullopt, "Failed to open file: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = home_.home() / (std::string(c.name) + ".gguf");
        if (c.bytes) write_file(p, *c.bytes);
        auto r = validate_gguf_file(p);
        EXPECT_EQ(r ? "" : r.error().message, c.error);
    }
}

TEST_F(Catalogue, SourcesAreLabelledAndTriedMirrorFirst) {
    // `order` holds positions in the spec's source list in the order they are tried: {1, 2, 0}
    // means the second source first, then the third, and the first one last. A repo source has one
    // address per remote file, hence 6 for the opus models.
    struct Case {
        const char* id;
        std::vector<std::string> labels;
        std::vector<std::size_t> order;
        std::size_t urls_per_source;
    };
    const std::vector<std::string> github{"GitHub", "gh-proxy 镜像"};
    const std::vector<std::string> three{"HuggingFace", "hf-mirror 镜像", "ModelScope"};
    const std::vector<std::string> two{"HuggingFace", "hf-mirror 镜像"};
    const Case cases[] = {
        {"sense-voice", github, {1, 0}, 1},
        {"r-aro-480ms", github, {1, 0}, 1},
        {"opus-mt-zh-en", three, {1, 2, 0}, 6},
        {"opus-mt-en-zh", three, {1, 2, 0}, 6},
        {"qwen2.5-3b-instruct-q4_k_m", three, {1, 2, 0}, 1},
        {"qwen3-4b-instruct-2507-q4_k_m", two, {1, 0}, 1},
        {"gemma-3-4b-it-q4_k_m", two, {1, 0}, 1},
        {"hy-mt2-1.8b-q4_k_m", two, {1, 0}, 1},
    };
    const json list = run("get_downloadable_models");
    // Rows are matched to the list by position, so a model added to the catalogue or moved within
    // it needs the same change in `cases`.
    ASSERT_EQ(list.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.id);
        const ModelSpec& spec = *find_model_spec(c.id);
        EXPECT_EQ(list[i]["id"], c.id);
        std::vector<std::string> labels;
        for (const auto& s : list[i]["sources"]) {
            // Labels are gathered in listing order, which differs from the order of trying: the
            // list starts with HuggingFace or GitHub, the downloads with a mirror.
            labels.push_back(s["label"]);
            EXPECT_EQ(s["urls"].size(), c.urls_per_source);
        }
        EXPECT_EQ(labels, c.labels);
        std::vector<std::size_t> order;
        // The sorted result points into spec.sources, so subtracting the start of that vector
        // gives back each source's original position.
        for (const ModelSource* s : sort_sources_mirror_first(spec))
            order.push_back(static_cast<std::size_t>(s - spec.sources.data()));
        EXPECT_EQ(order, c.order);
    }
    // Spot checks of full addresses. The indexes are list position, source and file: 2, 0, 0 is
    // the first file of opus-mt-zh-en from its first source.
    EXPECT_EQ(list[2]["sources"][0]["urls"][0],
              "https://huggingface.co/Xenova/opus-mt-zh-en/resolve/main/onnx/encoder_model_int8.onnx");
    EXPECT_EQ(list[0]["sources"][1]["urls"][0],
              "https://gh-proxy.com/https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
              "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2");
    EXPECT_EQ(list[4]["sources"][2]["urls"][0],
              "https://www.modelscope.cn/models/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/master/"
              "qwen2.5-3b-instruct-q4_k_m.gguf");

    ModelSource elsewhere{.kind = ModelSource::Kind::Archive, .url = "https://example.org/m.tar.bz2"};
    // A host that matches none of the known ones gets the general label and does not count as a
    // mirror.
    EXPECT_EQ(source_label(elsewhere.url), "官方源");
    EXPECT_FALSE(is_mirror_source(elsewhere));
}

TEST_F(Catalogue, JobsAreOnePerModelAndShowAsDownloading) {
    // Asks the command afresh on every call and maps each id to its pair of installed and
    // downloading, so later checks see the current state.
    auto downloading = [&] {
        std::map<std::string, std::pair<bool, bool>> out;
        for (const auto& m : run("get_downloadable_models")) out[m["id"]] = {m["installed"], m["downloading"]};
        return out;
    };
    // Jobs are registered outside the fixture, so one left behind by an earlier test in this
    // process would show up here.
    for (const auto& [id, state] : downloading()) EXPECT_FALSE(state.second) << id;

    // These are all the files the model requires, so it is installed and downloading at once
    // below; neither state hides the other.
    write_file(models_ / "opus-mt-zh-en" / "encoder_model_int8.onnx", "e");
    write_file(models_ / "opus-mt-zh-en" / "decoder_model_merged_int8.onnx", "d");
    write_file(models_ / "opus-mt-zh-en" / "tokenizer.json", "t");
    auto flag = begin_model_job("opus-mt-zh-en");
    ASSERT_TRUE(flag);
    auto second = begin_model_job("opus-mt-zh-en");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "该模型正在下载或导入中");
    for (const auto& [id, state] : downloading()) {
        EXPECT_EQ(state.second, id == "opus-mt-zh-en") << id;
        EXPECT_EQ(state.first, id == "opus-mt-zh-en") << id;
    }

    // Both cancels succeed; the job shows until it ends itself.
    EXPECT_TRUE(run("cancel_model_download", {{"modelId", "opus-mt-zh-en"}}).is_null());
    EXPECT_TRUE(run("cancel_model_download", {{"modelId", "opus-mt-zh-en"}}).is_null());
    // The command reached the very job begun above: the flag handed out by begin_model_job now
    // reads as cancelled.
    EXPECT_TRUE(flag->is_cancelled());
    EXPECT_TRUE(downloading()["opus-mt-zh-en"].second);
    // The cancel has been asked for, but the job is still registered, and that alone makes the
    // delete fail.
    EXPECT_EQ(run_error("delete_model", {{"modelId", "opus-mt-zh-en"}}), "该模型正在下载或导入中");

    end_model_job("opus-mt-zh-en");
    EXPECT_FALSE(downloading()["opus-mt-zh-en"].second);
    EXPECT_EQ(run_error("cancel_model_download", {{"modelId", "opus-mt-zh-en"}}),
              "Model opus-mt-zh-en is not downloading");
    // An id outside the catalogue gets the same wording as a known model without a job.
    EXPECT_EQ(run_error("cancel_model_download", {{"modelId", "x"}}), "Model x is not downloading");
    auto again = begin_model_job("opus-mt-zh-en");
    EXPECT_TRUE(again);
    // Ended again so that the model is not left registered for the tests that follow.
    end_model_job("opus-mt-zh-en");
}

TEST_F(Catalogue, DeleteRemovesAnyExistingModelFolder) {
    EXPECT_EQ(run_error("delete_model", {{"modelId", "nope"}}), "Unknown model: nope");
    EXPECT_EQ(run_error("delete_model", {{"modelId", "sense-voice"}}), "Model sense-voice is not installed");

    const ModelSpec& sense = *find_model_spec("sense-voice");
    write_file(models_ / sense.dir_name / "model.onnx", "m");  // only part of the model
    write_file(models_ / (sense.dir_name + ".tar.bz2.part"), "partial");
    // Delete asks only for the folder, not for a complete model, so a broken install can be
    // removed as well.
    EXPECT_TRUE(run("delete_model", {{"modelId", "sense-voice"}}).is_null());
    EXPECT_FALSE(fs::exists(models_ / sense.dir_name));
    // The partial archive lies beside the model's folder, not in it, and delete leaves it there.
    EXPECT_TRUE(fs::exists(models_ / (sense.dir_name + ".tar.bz2.part")));
}

}  // namespace
}  // namespace ql::test
