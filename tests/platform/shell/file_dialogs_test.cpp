// The file dialogs' requests name their filters in the asking page's language, and every
// dialog goes through the one presenter the shell installs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio_files/audio_import.h"
#include "model_download/model_import.h"
#include "platform/shell/file_dialogs.h"
#include "tts/speech_output.h"

namespace ql::platform::shell {
namespace {

using audio_files::audio_file_request;
using audio_files::pick_audio_file;
using model_download::import_kind_from_index;
using model_download::ImportKind;
using model_download::model_import_request;
using tts::pick_speech_audio_save_path;
using tts::speech_audio_save_request;

// The order of steps matters, because the presenter is shared by all dialogs: the check without
// one comes before a presenter is installed, and the last line takes it out again.
TEST(FileDialogs, RequestsAndPresenter) {
    // Extensions carry no leading dot, and comparing vectors pins their order as well.
    EXPECT_EQ(model_import_request(import_kind_from_index(0)).extensions,
              (std::vector<std::string>{"tar.bz2", "tar.gz", "tgz", "zip"}));
    EXPECT_EQ(model_import_request(import_kind_from_index(1)).filter_name, "GGUF 模型");
    // Index 7 must give the folder picker instead of failing.
    EXPECT_EQ(model_import_request(import_kind_from_index(7)).mode, FileDialogRequest::Mode::PickFolder);
    EXPECT_EQ(audio_file_request().extensions,
              (std::vector<std::string>{"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma", "opus",
                                        "oga"}));
    EXPECT_EQ(pick_audio_file(), std::nullopt);  // no presenter: as if cancelled

    // Filters are named in the asking page's language; without one (or with another code) as before.
    struct Named {
        // An empty string stands for no language, and "de" for a code without translations.
        const char* lang;
        const char* archive;
        const char* gguf;
        const char* audio;
        const char* saved_audio;
        const char* import_title;  // the dialogs are titled after what they are for
        const char* save_title;
    };
    // The last two rows must match each other. The fallback isn't one language: model filters and
    // both titles fall back to Chinese, the two audio filters to English.
    const Named names[] = {
        {"en", "Model archive", "GGUF model", "Audio Files", "Audio", "Import Audio File", "Save Audio"},
        {"zh", "模型压缩包", "GGUF 模型", "音频文件", "音频", "导入音频文件", "保存音频"},
        {"zh-Hant", "模型壓縮檔", "GGUF 模型", "音訊檔案", "音訊", "匯入音訊檔案", "儲存音訊"},
        {"ko", "모델 압축 파일", "GGUF 모델", "오디오 파일", "오디오", "오디오 파일 가져오기", "오디오 저장"},
        {"ja", "モデルのアーカイブ", "GGUF モデル", "音声ファイル", "音声", "音声ファイルをインポート", "音声を保存"},
        {"", "模型压缩包", "GGUF 模型", "Audio Files", "Audio", "导入音频文件", "保存音频"},
        {"de", "模型压缩包", "GGUF 模型", "Audio Files", "Audio", "导入音频文件", "保存音频"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.lang);
        EXPECT_EQ(model_import_request(ImportKind::Archive, n.lang).filter_name, n.archive);
        EXPECT_EQ(model_import_request(ImportKind::GgufFile, n.lang).filter_name, n.gguf);
        EXPECT_EQ(audio_file_request(n.lang).filter_name, n.audio);
        // Picking a folder has nothing to filter, so the name stays empty in every language.
        EXPECT_EQ(model_import_request(ImportKind::Folder, n.lang).filter_name, "");
        EXPECT_EQ(speech_audio_save_request("clip.wav", "wav", n.lang).filter_name, n.saved_audio);
        EXPECT_EQ(audio_file_request(n.lang).title, n.import_title);
        EXPECT_EQ(speech_audio_save_request("clip.wav", "wav", n.lang).title, n.save_title);
    }
    EXPECT_EQ(model_import_request(ImportKind::Folder, "en").title, "Import Model Folder");

    // The buttons and the "All files" filter too are in the asking page's language; without one
    // GTK keeps its own buttons.
    struct Buttons {
        // An underscore marks the letter GTK uses as the mnemonic. Save and select can share S in
        // one language, since a dialog has a single accept button.
        const char* lang;
        const char* open;
        const char* save;
        const char* select;
        const char* cancel;
        const char* all_files;
    };
    // An empty label leaves the button to GTK. The "All files" filter has no such default to lean
    // on and falls back to English.
    const Buttons buttons[] = {
        {"en", "_Open", "_Save", "_Select", "_Cancel", "All files"},
        {"zh", "打开(_O)", "保存(_S)", "选择(_S)", "取消(_C)", "所有文件"},
        {"zh-Hant", "開啟(_O)", "儲存(_S)", "選擇(_S)", "取消(_C)", "所有檔案"},
        {"ko", "열기(_O)", "저장(_S)", "선택(_S)", "취소(_C)", "모든 파일"},
        {"ja", "開く(_O)", "保存(_S)", "選択(_S)", "キャンセル(_C)", "すべてのファイル"},
        {"", "", "", "", "", "All files"},
        {"de", "", "", "", "", "All files"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.lang);
        // Each request is paired with the accept label its mode calls for: both file pickers open,
        // the folder picker selects, the save dialog saves.
        const struct {
            FileDialogRequest request;
            const char* accept;
        } asked[] = {{audio_file_request(b.lang), b.open},
                     {model_import_request(ImportKind::GgufFile, b.lang), b.open},
                     {model_import_request(ImportKind::Folder, b.lang), b.select},
                     {speech_audio_save_request("clip.wav", "wav", b.lang), b.save}};
        for (const auto& a : asked) {
            // Mode and language are read back from the request, so this also proves that each
            // builder stored the language it was given.
            const auto labels = dialog_labels(a.request.mode, a.request.lang);
            EXPECT_EQ(labels.accept, a.accept);
            EXPECT_EQ(labels.cancel, b.cancel);
            EXPECT_EQ(labels.all_files, b.all_files);
        }
    }

    // The presenter writes to this vector by reference, so it must not stay installed once the
    // test returns.
    std::vector<FileDialogRequest> seen;
    set_file_dialog_presenter([&](const FileDialogRequest& r) -> std::optional<std::string> {
        seen.push_back(r);
        return std::string("/chosen");
    });
    // The presenter's path has to come back unchanged. No language is passed, which is why the
    // filter below is the English "Audio".
    EXPECT_EQ(pick_speech_audio_save_path("speech.mp3", "mp3"), std::optional<std::string>("/chosen"));
    // This has to be an ASSERT: with nothing recorded, seen[0] would read out of bounds.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mode, FileDialogRequest::Mode::SaveFile);
    EXPECT_EQ(seen[0].filter_name, "Audio");
    EXPECT_EQ(seen[0].proposed_name, "speech.mp3");
    // Later dialogs in this process must find no presenter, as at the start, and not one that
    // refers to the vector gone with this test.
    set_file_dialog_presenter(nullptr);
}

}  // namespace
}  // namespace ql::platform::shell
