#pragma once
// Translation settings and live state brought back to their launch values around a test,
// with the remote switch, the remote address and the chat configuration restored too.

#include <gtest/gtest.h>

#include "shared/remote_switch.h"
#include "support/temp_home.h"
#include "summary/summary_api_config.h"
#include "shared/remote_service.h"
#include "translation/custom_api_translation.h"
#include "translation/live_queue_state.h"
#include "translation/remote_translation.h"
#include "translation/translation_engines.h"
#include "translation/translation_settings.h"
#include "translation/translation_state.h"
#include "translation/translation_switch.h"

namespace ql::test {

inline void reset_translation_process_state() {
    using namespace translation;
    live_state().enabled.store(false);
    EXPECT_TRUE(wait_for_final_translations(std::chrono::seconds(20))) << "a final worker is still running";
    reset_translation_state();
    live_state().last_warning_secs = 0;
    set_translation_engine_value("opus");
    set_target_lang_value("en");
    set_home_lang_value("zh");
    set_translation_engines(default_translation_engines());
    set_live_translation_config({});
    set_remote_translate_config({});
    set_chat_translate_limits({});
    shared::remote_enabled_flag().store(false);
    shared::set_remote_endpoint("");
    summary::set_summary_api_config(std::nullopt);
}

// The remote address is written to the configuration folder on every change: a private
// home keeps those writes away from other test processes.
struct TranslationStateGuard {
    TempHome home;
    TranslationStateGuard() { reset_translation_process_state(); }
    ~TranslationStateGuard() { reset_translation_process_state(); }
};

}  // namespace ql::test
