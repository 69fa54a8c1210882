/*
 * Checks the commands that hand logs and build details to the page, first by calling them directly
 * and then by name through the dispatcher with JSON arguments. collect_manual_logs is the delicate
 * one: a path is attached only if it was remembered as picked or is one of the application's own
 * logs, and within limits on count and size. Refused or unreadable paths keep their numbered place
 * in the text.
 */
#include <gtest/gtest.h>

#include "app/commands/feedback_commands.h"
#include "app/register_all.h"
#include "dispatch/call_helper.h"
#include "common/log.h"
#include "diagnostics/diag_bundle.h"
#include "diagnostics/diag_commands.h"
#include "log_fixture.h"
#include "platform/process/system_facts.h"
#include "shared/picked_files.h"

namespace ql::app {
namespace {

namespace fs = std::filesystem;
using test::LogFolder;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Remembered paths are kept outside the fixture, so TearDown clears them; otherwise a path picked
// in one test would still be allowed in the next.
struct ManualLogs : ::testing::Test {
    LogFolder logs;
    test::TempDir elsewhere{"ql-picked"};
    void TearDown() override { shared::forget_picked_paths(); }
};

TEST_F(ManualLogs, OnlyPickedFilesAndOwnLogsAreAttached) {
    auto empty = collect_manual_logs({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->starts_with("==== 用户手动附加的日志文件 ====\n时间: "));
    EXPECT_TRUE(empty->ends_with("\n文件数: 0\n")) << *empty;

    logs.log(logs.dir() / "app_old.log", {"own log ql-abcdefgh"});
    LogFolder::write(elsewhere / "picked.txt", "picked text\n");
    LogFolder::write(elsewhere / "id_ed25519", "PRIVATE KEY\n");
    // Lies in the log folder but is not named like a log, so the folder alone must not be enough.
    LogFolder::write(logs.dir() / "secret.txt", "not a log\n");
    shared::remember_picked_path(elsewhere / "picked.txt");
    const std::string picked = (elsewhere / "picked.txt").string();
    const std::string key = (elsewhere / "id_ed25519").string();
    const std::string missing = (elsewhere / "missing.log").string();
    shared::remember_picked_path(missing);  // picked, then gone

    log::Capture captured;
    // Five paths, five outcomes in order: picked, own log, never picked, wrong name, picked but
    // gone. The file count in the text covers the three that fail as well.
    auto text = collect_manual_logs({picked, (logs.dir() / "app_old.log").string(), key,
                                     (logs.dir() / "secret.txt").string(), missing});
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\n文件数: 5\n"), std::string::npos);
    EXPECT_NE(text->find(fmt::format("\n---- [手动 1] {} （尾部 12 字节）----\npicked text\n", picked)), std::string::npos)
        << *text;
    EXPECT_NE(text->find("\n---- [手动 2] ~/logs/app_old.log （尾部 "), std::string::npos) << *text;
    EXPECT_NE(text->find("own log ql-***\n"), std::string::npos);
    EXPECT_NE(text->find(fmt::format("\n---- [手动 3] {} 读取失败 ----\n", key)), std::string::npos);
    EXPECT_NE(text->find("\n---- [手动 4] ~/logs/secret.txt 读取失败 ----\n"), std::string::npos);
    EXPECT_NE(text->find(fmt::format("\n---- [手动 5] {} 读取失败 ----\n", missing)), std::string::npos);
    EXPECT_EQ(text->find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(text->find("not a log"), std::string::npos);
    // Three paths fail, yet just two warnings are expected under this target.
    std::size_t warned = 0;
    for (const auto& line : captured.lines())
        if (line.level == log::Level::Warn && line.target == "app_lib::diagnostics") ++warned;
    EXPECT_EQ(warned, 2u);
}

TEST_F(ManualLogs, PathsAndBytesAreBounded) {
    // 25 paths of 320 KiB each: 20 are considered, and the fifth is left out by the limit.
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i) {
        const auto file = logs.dir() / fmt::format("app_{:02}.log", i);
        LogFolder::write(file, std::string(diagnostics::LOG_TAIL_BYTES, '.'));
        paths.push_back(file.string());
    }
    // Four files come to 1,310,720 bytes plus headers, under 1,500,000, so a fifth section opens;
    // five full files would make 1,638,400, so no sixth does. The file count in the text stays at
    // 20, the number considered.
    auto text = collect_manual_logs(paths);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\n文件数: 20\n"), std::string::npos);
    EXPECT_EQ(count(*text, "\n---- [手动 "), 5u);
    EXPECT_TRUE(text->ends_with("\n---- 已达诊断日志总量上限（1500000 字节），其余文件未附加 ----\n"));
}

TEST(LogCommands, LogFolderAndBuildInfo) {
    {
        LogFolder logs;
        EXPECT_EQ(*get_log_dir(), std::optional<std::string>(logs.dir().string()));
        // Replaces the value set by LogFolder until the end of the block. The folder is the parent
        // of the named file, as the error shows.
        test::ScopedEnv gone("APP_LOG_FILE", "/nonexistent-ql/logs/app.log");
        auto opened = diagnostics::open_log_folder();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message, "日志目录不存在：/nonexistent-ql/logs");
    }
    test::ScopedEnv unset("APP_LOG_FILE", std::nullopt);
    // Without the variable a logs folder may still be found where the test runs, so the empty
    // answers are checked only when there is none.
    if (!diagnostics::app_log_dir()) {
        EXPECT_EQ(*get_log_dir(), std::nullopt);
        EXPECT_EQ(diagnostics::open_log_folder().error().message, "未找到应用日志目录");
    }

    auto info = diagnostics::get_build_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->begin().key(), "exeModifiedUnix");
    // The time differs between builds, so the comparison starts at the first comma, which follows
    // it. This also fixes the order of the two keys.
    EXPECT_EQ(info->dump().substr(info->dump().find(",")), ",\"version\":\"0.2.1\"}");
    const auto written = fs::last_write_time(*platform::executable_path());
    // The file clock may count from another epoch than Unix time, so the value is converted before
    // it is cut to whole seconds.
    EXPECT_EQ((*info)["exeModifiedUnix"].get<std::int64_t>(),
              std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(written).time_since_epoch())
                  .count());
}

}  // namespace
}  // namespace ql::app

namespace ql::app {
namespace {

// The page's way in: every command is bound and reads its arguments.
TEST(LogCommands, PageCallsReachTheBodies) {
    test::LogFolder logs;
    logs.log(logs.current(), {"running"});
    dispatch::AppHandle app;
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher(registry, app);
    struct Case {
        const char* name;
        const char* args;
        std::string reply_start;  // "!" + text: an error starting with the text
    };
    // null counts as not given, while -1 for a count and 5 for a language are rejected with the
    // argument's name. With no remote service set up, the notice documents come back as an empty
    // list, but the welcome, the important notice and the feedback give an error.
    const Case cases[] = {
        {"get_log_dir", "{}", nlohmann::json(logs.dir().string()).dump()},
        {"collect_diag_log", R"({"maxFiles":0,"sinceHours":null})", "\"==== Quorumlane 诊断日志 ====\\n"},
        {"collect_diag_log", R"({"maxFiles":-1})", "!invalid argument `maxFiles`"},
        {"collect_manual_logs", R"({"paths":[]})", "\"==== 用户手动附加的日志文件 ====\\n"},
        {"get_build_info", "{}", "{\"exeModifiedUnix\":"},
        {"fetch_notice_documents", "{}", R"({"items":[]})"},
        {"fetch_welcome", R"({"lang":null})", "!远程服务未配置"},
        {"fetch_remote_messages", R"({"lang":5})", "!invalid argument `lang`"},
        {"fetch_important_notice", "{}", "!远程服务未配置"},
        {"submit_feedback", R"({"text":"x"})", "!远程服务未配置"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        auto out = test::call(dispatcher, c.name, nlohmann::json::parse(c.args));
        ASSERT_TRUE(out.handled);
        if (c.reply_start.starts_with("!")) {
            ASSERT_TRUE(out.error);
            EXPECT_TRUE(out.error->starts_with(c.reply_start.substr(1))) << *out.error;
        } else {
            ASSERT_TRUE(out.ok) << out.error.value_or("");
            EXPECT_TRUE(out.ok->starts_with(c.reply_start)) << *out.ok;
        }
    }
}

}  // namespace
}  // namespace ql::app
