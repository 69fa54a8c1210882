#pragma once
// The bodies of the program's own toasts in each interface language; the title stays the
// product's name. Log lines keep the English texts.

#include "shared/interface_language.h"

namespace ql::notifications {

struct NotificationTexts {
    const char* started;      // a recording without a meeting name
    const char* started_for;  // followed by the meeting name, unchanged
    const char* stopped_saved;
    const char* stopped;      // the toast shown without a manager
    const char* paused;
    const char* resumed;
    const char* test;
};

const NotificationTexts& notification_texts(shared::InterfaceLanguage language);
// In the interface language of the moment.
inline const NotificationTexts& notification_texts() { return notification_texts(shared::interface_language()); }

}  // namespace ql::notifications
