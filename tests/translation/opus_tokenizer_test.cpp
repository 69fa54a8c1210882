// The tokenizer.json reader: the toy file, a real character map made by spm_train, and the
// shapes it refuses.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "opus_toy.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "translation/opus_mt_engine.h"

namespace ql::translation {
namespace {

using nlohmann::json;

// Reads raw bytes so that files can be compared exactly. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next line reads it. Existing content is replaced.
void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class OpusTokenizerTest : public ::testing::Test {
protected:
    test::TempDir dir{"ql-opus-tok"};
    // Writes the toy files first, so calling it overwrites a `tokenizer.json` already in `dir`.
    // Tests therefore take the document first and write their variants afterwards.
    json toy_json() {
        test::make_toy_opus(dir.path());
        return json::parse(read_file(dir / "tokenizer.json"));
    }
};

TEST_F(OpusTokenizerTest, ToyFileEncodesWithEndTokenAndDecodesWithoutSpecials) {
    test::make_toy_opus(dir.path());
    const std::string before = read_file(dir / "tokenizer.json");
    // Makes sure the toy really carries a null character map, so that the load below covers this
    // form.
    ASSERT_NE(before.find("\"precompiled_charsmap\": null"), std::string::npos);
    auto tokenizer = patch_tokenizer_json(dir / "tokenizer.json");
    ASSERT_TRUE(tokenizer) << tokenizer.error().message;
    auto encoding = (*tokenizer)->encode("hello world");
    ASSERT_TRUE(encoding);
    EXPECT_EQ(encoding->ids, (std::vector<std::uint32_t>{test::toy::HELLO, test::toy::WORLD, test::toy::EOS}));
    EXPECT_EQ(encoding->attention_mask, (std::vector<std::int64_t>{1, 1, 1}));
    auto text = (*tokenizer)->decode(encoding->ids, true);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hello world");
    // The start, unknown and end ids are all skipped as special tokens, leaving one word.
    EXPECT_EQ((*tokenizer)->decode({test::toy::START, test::toy::HELLO_CAP, test::toy::UNK, test::toy::EOS}, true).value(),
              "Hello");
    // Ids run from 0 to 17, so `VOCAB` (18) is the first one outside and must be an error.
    EXPECT_FALSE((*tokenizer)->decode({test::toy::VOCAB}, true));
    // Any patching happens in memory: the file has to stay the same byte for byte.
    EXPECT_EQ(read_file(dir / "tokenizer.json"), before);
}

TEST_F(OpusTokenizerTest, CharacterMapFromSpmTrainNormalisesFullWidthLetters) {
    write_file(dir / "corpus.txt", "hello world\nHello there\nworld of words\nthe hello of the world\n");
    // The corpus is tiny, so `--hard_vocab_limit=false` makes the size of 30 a soft limit and
    // training may end with fewer pieces. Only the model's character map is used afterwards.
    const auto trained =
        test::run_child({"/usr/bin/spm_train", "--input=" + (dir / "corpus.txt").string(), "--model_prefix=" + (dir / "m").string(),
                         "--vocab_size=30", "--hard_vocab_limit=false", "--model_type=unigram"});
    ASSERT_EQ(trained.exit_code, 0) << trained.err;
    const std::string charsmap = test::spm_charsmap_base64(dir / "m.model");
    ASSERT_GT(charsmap.size(), 100u);

    json doc = toy_json();
    const json precompiled = {{"type", "Precompiled"}, {"precompiled_charsmap", charsmap}};
    const json blank_runs = {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}};
    // Covers the map standing alone and inside a sequence. The sequence must come last, because
    // the check after the loop reads the file this round leaves behind. The inner list becomes a
    // JSON array, since its elements are objects and not key and value pairs.
    for (const json& normalizer : {precompiled, json{{"type", "Sequence"}, {"normalizers", {precompiled, blank_runs}}}}) {
        doc["normalizer"] = normalizer;
        write_file(dir / "tokenizer.json", doc.dump());
        auto tokenizer = patch_tokenizer_json(dir / "tokenizer.json");
        ASSERT_TRUE(tokenizer) << tokenizer.error().message;
        // The bytes spell the word in full-width letters; getting the id of the plain word proves
        // that the map was applied before the vocabulary lookup.
        EXPECT_EQ((*tokenizer)->encode("\xEF\xBD\x88\xEF\xBD\x85\xEF\xBD\x8C\xEF\xBD\x8C\xEF\xBD\x8F")->ids,  // ｈｅｌｌｏ
                  (std::vector<std::uint32_t>{test::toy::HELLO, test::toy::EOS}));
    }
    // With the blank runs collapsed, extra blanks between words vanish.
    EXPECT_EQ(patch_tokenizer_json(dir / "tokenizer.json").value()->encode("hello   world")->ids,
              (std::vector<std::uint32_t>{test::toy::HELLO, test::toy::WORLD, test::toy::EOS}));
}

// Each case changes one section of an otherwise accepted document, so the refusal can be put down
// to that section.
TEST_F(OpusTokenizerTest, RefusesOtherShapesAndReportsEachReadingStep) {
    const json base = toy_json();
    struct Case {
        const char* pointer;
        json value;
    };
    const Case cases[] = {
        {"/model/type", "BPE"},
        {"/normalizer", {{"type", "NFKC"}}},
        {"/pre_tokenizer", {{"type", "ByteLevel"}}},
        {"/decoder", {{"type", "WordPiece"}}},
        {"/post_processor", {{"type", "RobertaProcessing"}}},
        {"/padding", {{"strategy", {{"Fixed", 8}}}}},
    };
    for (const auto& c : cases) {
        json doc = base;
        // Assigning through a pointer replaces the section, or creates it where the document has
        // none.
        doc[json::json_pointer(c.pointer)] = c.value;
        write_file(dir / "tokenizer.json", doc.dump());
        auto r = patch_tokenizer_json(dir / "tokenizer.json");
        ASSERT_FALSE(r) << c.pointer;
        EXPECT_EQ(r.error().message.rfind("加载翻译 tokenizer 失败: unsupported", 0), 0u) << r.error().message;
    }
    // Reading, parsing and building each have their own message prefix. Here the file is readable
    // but is not JSON, and the next check uses a path that does not exist.
    write_file(dir / "tokenizer.json", "{not json");
    EXPECT_EQ(patch_tokenizer_json(dir / "tokenizer.json").error().message.rfind("解析 tokenizer.json 失败: ", 0), 0u);
    EXPECT_EQ(patch_tokenizer_json(dir / "absent.json").error().message.rfind("读取 tokenizer.json 失败: ", 0), 0u);
}

}  // namespace
}  // namespace ql::translation
