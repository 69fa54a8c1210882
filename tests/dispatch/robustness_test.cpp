/*
 * Sends 10000 calls with random arguments through a dispatcher and checks that each is answered
 * exactly once, whether with a result or an error. ValueMaker builds the arguments from a fixed
 * seed and the test walks round the command table. Replies may come on other threads, so the
 * callbacks count under a mutex and the test thread waits on a condition variable until all are
 * in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>

#include "dispatch/dispatcher.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "common/log.h"

namespace ql::dispatch {
namespace {

using nlohmann::json;

// Random JSON values that stress argument reading: every JSON type, numbers at and past the
// integer limits, fractions, deep nesting, invalid UTF-8, keys repeated in the text.
class ValueMaker {
public:
    // The same seed gives the same sequence of numbers, so a failing run can be repeated.
    explicit ValueMaker(std::uint32_t seed) : rng_(seed) {}

    json value(int depth = 0) {
        // Past depth 3 the range drops from 13 cases to 10, which leaves out the three nesting
        // ones (10 to 12) and so ends the recursion.
        switch (pick(depth > 3 ? 10 : 13)) {
            case 0: return nullptr;
            case 1: return pick(2) == 1;
            // Shifts the generator's range of 0 to 4294967295 down by 2147483648, giving the
            // signed 32-bit range with negatives.
            case 2: return static_cast<std::int64_t>(rng_()) - (1LL << 31);
            // The top three unsigned 64-bit values, all too big for a signed one; the next case
            // gives the bottom three signed values.
            case 3: return json(std::numeric_limits<std::uint64_t>::max() - pick(3));
            case 4: return json(std::numeric_limits<std::int64_t>::min() + pick(3));
            case 5: {
                // 20.0 and 4294967296.0 are whole numbers held as floats, which integer arguments
                // must refuse.
                static const double floats[] = {1.5, 20.0, -0.0, 1e308, -1e-308, 4294967296.0, 0.85};
                return floats[pick(7)];
            }
            case 6: return text();
            case 7: return invalid_utf8();
            case 8: return json::array({text(), text()});
            case 9: return json::binary({1, 2, 3});
            // Up to 199 levels, far beyond what the depth limit of value() allows.
            case 10: return deep(static_cast<int>(pick(200)));
            case 11: {
                json a = json::array();
                for (std::uint32_t i = 0, n = pick(5); i < n; ++i) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                json o = json::object();
                // text() can repeat a key, in which case the later value replaces the earlier one
                // and the object ends up smaller than n.
                for (std::uint32_t i = 0, n = pick(5); i < n; ++i) o[text()] = value(depth + 1);
                return o;
            }
        }
    }

    // An argument object for this command: each key missing, or any value.
    json arguments(const CommandSpec& spec) {
        // Three outcomes in twenty replace the usual object. The last of them falls back to it
        // when the command has no arguments.
        switch (pick(20)) {
            case 0: return value();                      // not an object at all
            case 1: return json::binary({0xff, 0x00});  // raw bytes
            case 2: {
                // The same key twice in the text: the last value counts.
                if (spec.args.empty()) break;
                // The check above also keeps pick from taking a remainder by zero.
                const std::string key(spec.args[pick(spec.args.size())].key);
                return json::parse("{\"" + key + "\":1,\"" + key + "\":\"x\"}");
            }
            default: break;
        }
        json o = json::object();
        for (const ArgSpec& a : spec.args) {
            // Leaves out about one key in four, required ones included.
            if (pick(4) == 0) continue;
            o[std::string(a.key)] = value();
        }
        if (pick(3) == 0) o[text()] = value();  // extra keys are ignored
        return o;
    }

private:
    // n must not be 0.
    std::uint32_t pick(std::size_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    std::string text() {
        static const char* texts[] = {"", "a", "start_recording", "中文", "../../etc/passwd", "a\r\nb", "5"};
        return texts[pick(7)];
    }
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 needs a continuation byte that `(` is not. The
    // JSON library stores such a string unchecked and by default throws when asked to dump it, so
    // code that quotes the value has to cope.
    json invalid_utf8() { return std::string("\xff\xfe\xc3(") + text(); }
    json deep(int levels) {
        json v = "leaf";
        for (int i = 0; i < levels; ++i) {
            json outer = pick(2) ? json::array() : json::object();
            if (outer.is_array()) {
                // Moves the value built so far into its new wrapper, so the growing tree is not
                // copied at each level.
                outer.push_back(std::move(v));
            } else {
                outer["k"] = std::move(v);
            }
            v = std::move(outer);
        }
        return v;
    }
    std::mt19937 rng_;
};

struct AnyWindow : Window {
    std::string label() const override { return "main"; }
    Result<void> show() override { return {}; }
    Result<void> set_focus() override { return {}; }
};

TEST(Robustness, RandomArgumentsGetExactlyOneReplyEach) {
    AppHandle app;
    Registry registry;
    app::register_all_commands(registry);
    // Every bound command reads its arguments as in the program; bodies (device probes,
    // file reads) stay out of it.
    const Registry extraction = registry.extraction_only();
    // The stripped registry must keep every binding, or some commands would go untested.
    ASSERT_EQ(extraction.bound_count(), registry.bound_count());
    Dispatcher dispatcher(extraction, app);
    app.state().manage(std::make_shared<dispatch::NotificationSlot>());
    app.state().manage(std::make_shared<dispatch::DetectorSlot>());
    auto window = std::make_shared<AnyWindow>();
    // Page text reaches the log; keep the run quiet.
    const auto saved = log::max_level();
    log::set_max_level(log::LevelFilter::Off);

    constexpr int CALLS = 10000;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> replies{0};
    std::atomic<int> doubles{0};
    ValueMaker maker(20261216);
    const auto table = command_table();
    for (int i = 0; i < CALLS; ++i) {
        // 201 rows share 10000 calls, so each command comes up 49 or 50 times.
        const CommandSpec& spec = table[static_cast<std::size_t>(i) % table.size()];
        auto once = std::make_shared<std::atomic<int>>(0);
        CommandCall call;
        call.name = std::string(spec.name);
        call.args = maker.arguments(spec);
        // The table has an odd number of rows, so a command's turn falls on even and odd i
        // alternately and it is tried both with a window and without.
        if (i % 2 == 0) call.window = window;
        // `once` is captured by copy, which gives each call its own counter; the rest is shared by
        // reference.
        call.reply = [&, once](CommandResult r) {
            if (once->fetch_add(1) > 0) doubles.fetch_add(1);
            // Successful results are also turned into text, since that step must cope with odd
            // values too.
            if (r) (void)reply_text(*r);
            // Counting under the lock keeps the waiting thread from missing the signal between its
            // test and its sleep.
            std::lock_guard lock(m);
            replies.fetch_add(1);
            cv.notify_all();
        };
        ASSERT_TRUE(dispatcher.handle_command(std::move(call))) << spec.name;
    }
    std::unique_lock lock(m);
    // The time limit turns a lost reply into a failed count instead of a hang.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return replies.load() >= CALLS; });
    log::set_max_level(saved);
    EXPECT_EQ(replies.load(), CALLS);
    // The total includes repeats, so one lost and one doubled reply could still make 10000; this
    // count rules that out.
    EXPECT_EQ(doubles.load(), 0);
}

}  // namespace
}  // namespace ql::dispatch
