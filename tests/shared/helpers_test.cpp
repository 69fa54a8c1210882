/*
 * Checks small shared helpers with fixed inputs and exact results: cleaning of text, predicates
 * and stored values, preparing audio samples, and jobs that hand their result back through a
 * future. Tables of cases hold most of the edge inputs, and SCOPED_TRACE names the failing row.
 * The stored print and the live segment source live outside the test body, so the checks on them
 * depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.h"
#include "shared/predicates.h"
#include "shared/sample_preparation.h"
#include "shared/text_utils.h"

namespace ql::shared {
namespace {

TEST(TextUtils, LossyUtf8AndTrim) {
    EXPECT_EQ(utf8_lossy("ok 中文"), "ok 中文");
    // Each rejected byte gets its own U+FFFD: the two bytes of the overlong form give two, the
    // three bytes of the surrogate give three.
    EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // Trimming covers Unicode spaces such as U+3000 and U+00A0 as well as ASCII ones, and leaves
    // the space between the letters alone.
    EXPECT_EQ(trim_unicode_whitespace("\u3000 a b\u00a0\n"), "a b");
    EXPECT_EQ(trim_unicode_whitespace(" \u2028 "), "");
}

TEST(TextUtils, NamesFromOutsideCannotSplitALogLine) {
    struct Case { const char* name; std::string in; std::string out; };
    const Case cases[] = {
        {"line break", "talk\n[2026-01-01 00:00:00] [INFO] forged.wav", "talk\\n[2026-01-01 00:00:00] [INFO] forged.wav"},
        {"other controls", std::string("a\r\tb\x1b[31mc\x7f\0d", 13), "a\\r\\tb\\u{1b}[31mc\\u{7f}\\u{0}d"},
        {"plain text stays", "会议 notes (1).wav", "会议 notes (1).wav"},
        {"invalid UTF-8", "x\xff.wav", "x\xEF\xBF\xBD.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log_text(c.in), c.out);
    }
}

TEST(Predicates, CheckpointsTranslationsAndSlots) {
    EXPECT_TRUE(is_mp4_entry("/c/audio_chunk_000.mp4"));
    EXPECT_FALSE(is_mp4_entry("/c/notes.txt"));
    // The extension is compared with case, and a file merely called mp4 has none.
    EXPECT_FALSE(is_mp4_entry("/c/AUDIO.MP4"));
    EXPECT_FALSE(is_mp4_entry("/c/mp4"));

    int plans = 0;
    auto has_plan = [&](std::string_view trimmed) {
        ++plans;
        return trimmed != "no plan";
    };
    const std::set<std::uint64_t> translated = {2};
    // Text is trimmed before the callback sees it, which is why " no plan\t" below matches "no
    // plan".
    EXPECT_TRUE(needs_translation(1, " hello ", translated, has_plan));
    EXPECT_FALSE(needs_translation(1, "   ", translated, has_plan));
    EXPECT_FALSE(needs_translation(2, "hello", translated, has_plan));
    EXPECT_FALSE(needs_translation(3, " no plan\t", translated, has_plan));
    // Only ids 1 with text and 3 reach the callback. Blank text and the already translated id 2
    // are turned down before it.
    EXPECT_EQ(plans, 2);  // the plan is asked last

    EXPECT_EQ(ql::json::dump(nlohmann::ordered_json(LocalSummaryModel{"m", "M", true})),
              R"({"id":"m","displayName":"M","installed":true})");

    EXPECT_EQ(pending_summary_print().has_value(), false);
    set_pending_summary_print({"T", "<p>x</p>"});
    // Reading does not use the value up: the next line reads it again.
    EXPECT_EQ(pending_summary_print()->title, "T");
    EXPECT_EQ(pending_summary_print()->html, "<p>x</p>");

    EXPECT_TRUE(live_segments_for_translation().empty());
    set_live_segments_source([] { return LiveSegments{{1, "a"}, {2, "b"}}; });
    EXPECT_EQ(live_segments_for_translation().size(), 2u);
    // Clears the source so that later callers in this process do not get these segments.
    set_live_segments_source(nullptr);
}

TEST(SamplePreparation, MonoNormalisedFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> in;
        std::uint16_t channels;
        std::vector<float> out;
    };
    // Non-finite samples become 0. A peak above 1 scales the whole signal, so a peak of 2 halves
    // it, while a quiet signal with peak 0.5 is not raised. Frames average their first two
    // channels, and the missing half of a short last frame counts as zero: 0.8 / 2 = 0.4.
    const Case cases[] = {
        {"within range", {0.5f, -1.0f, 0.25f}, 1, {0.5f, -1.0f, 0.25f}},
        {"peak 2 halves", {2.0f, -1.0f, 0.5f}, 1, {1.0f, -0.5f, 0.25f}},
        {"nan and inf", {nan, 0.5f, inf, -inf}, 1, {0.0f, 0.5f, 0.0f, 0.0f}},
        {"stereo mean", {1.0f, 0.0f, 0.5f, 0.5f}, 2, {0.5f, 0.5f}},
        {"three channels use two", {1.0f, 0.0f, 9.0f, 0.2f, 0.2f, 9.0f}, 3, {0.5f, 0.2f}},
        {"short last frame", {0.4f, 0.4f, 0.8f}, 2, {0.4f, 0.4f}},
        {"empty", {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = prepare_samples_for_recognition(c.in, c.channels);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
    }
}

}  // namespace
}  // namespace ql::shared

#include "runtime/events.h"
#include "shared/blocking_jobs.h"
#include "support/event_capture.h"

namespace ql::shared {
namespace {

TEST(BlockingJobs, FreeTextTranslationStreamsOnlyWithARequestId) {
    runtime::EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);
    LocalTranslator translate = [](const std::string& text, const std::string& target,
                                   const std::function<void(const std::string&)>* sink) -> Result<std::string> {
        if (sink) {
            (*sink)("Hal");
            (*sink)("lo");
        }
        return text + "->" + target;
    };
    // get() waits for the job, so the events can be counted without polling.
    EXPECT_EQ(*spawn_free_text_translation("hi", "de", std::nullopt, translate, bus).get(), "hi->de");
    EXPECT_EQ(cap->count("translate-text-stream"), 0u);
    EXPECT_EQ(*spawn_free_text_translation("hi", "de", "r7", translate, bus).get(), "hi->de");
    auto events = cap->events_named("translate-text-stream");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, R"({"delta":"Hal","request_id":"r7"})");

    // Mixing comes before scaling: the frames average to 2 and 1, and the peak of 2 brings them to
    // 1 and 0.5. Scaling first would give 0.5 and 0.25.
    EXPECT_EQ(spawn_sample_preparation({4.0f, 0.0f, 1.0f, 1.0f}, 2).get(), (std::vector<float>{1.0f, 0.5f}));
}

}  // namespace
}  // namespace ql::shared
