/*
 * Keeps two language indices, one told by a page and one read from the desktop, and resolves them
 * on each read. Codes are checked against INTERFACE_LANGUAGES before storing, so a stored index is
 * either NOT_KNOWN or a valid position.
 */
#include "shared/interface_language.h"

#include <atomic>

namespace ql::shared {
namespace {

constexpr int NOT_KNOWN = -1;
// Plain lock-free integers: the fatal-signal path reads them.
std::atomic<int> told_language{NOT_KNOWN};
std::atomic<int> desktop_language{NOT_KNOWN};

int language_index(std::string_view code) {
    for (int i = 0; i < static_cast<int>(std::size(INTERFACE_LANGUAGES)); ++i)
        if (INTERFACE_LANGUAGES[i] == code) return i;
    return NOT_KNOWN;
}

}  // namespace

bool set_interface_language(std::string_view code) {
    const int i = language_index(code);
    if (i == NOT_KNOWN) return false;
    told_language.store(i);
    return true;
}

void set_system_language(std::string_view code) {
    // An unlisted code is dropped silently, and an earlier desktop language stays.
    if (const int i = language_index(code); i != NOT_KNOWN) desktop_language.store(i);
}

InterfaceLanguage interface_language() noexcept {
    int i = told_language.load();
    if (i == NOT_KNOWN) i = desktop_language.load();
    return i == NOT_KNOWN ? InterfaceLanguage::En : static_cast<InterfaceLanguage>(i);
}

}  // namespace ql::shared
