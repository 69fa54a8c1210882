#pragma once
// Between the shell and its windows only; includes WebKit.

#include <memory>

#include <webkit2/webkit2.h>

#include "platform/shell/shell_types.h"

namespace ql::platform::shell {

class Shell;
class ShellWindow;

// Creates the GTK window and web view of a window definition and starts loading its page.
// A held window stays hidden and insensitive, also when asked to show, until released. With
// `related` the page runs in that view's web process instead of a new one. A non-empty
// `style_sheet` applies to every page of the window at the user level. Main thread only.
std::shared_ptr<ShellWindow> make_window(Shell& shell, const WindowSpec& spec, WebKitWebContext* context, bool held,
                                         WebKitWebView* related = nullptr, const std::string& style_sheet = {});

}  // namespace ql::platform::shell
