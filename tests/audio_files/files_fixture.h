#pragma once
// A private HOME (so the recordings folder is private too), a migrated database registered as
// AppState, every command bound, and the events of the global bus captured.

#include <memory>

#include "history/history_fixture.h"
#include "support/event_capture.h"
#include "support/temp_home.h"

namespace ql::test {

struct AudioFilesTest : HistoryTest {
    TempHome home;
    std::shared_ptr<EventCapture> events = std::make_shared<EventCapture>();

    void SetUp() override {
        HistoryTest::SetUp();
        runtime::EventBus::global().add_sink("audio-files-test", events);
    }
    void TearDown() override {
        runtime::EventBus::global().remove_sink("audio-files-test");
        HistoryTest::TearDown();
    }
    std::filesystem::path recordings() const { return home.home() / "recordings"; }
    std::size_t meeting_folders() const {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(recordings(), ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }
};

}  // namespace ql::test
