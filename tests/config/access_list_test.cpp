/*
 * Checks which window may call which shell key. A capability, made of permissions and windows, is
 * resolved into an access list that answers for each pair of key and window. Resolving also
 * verifies that the capability supports the keys, and throws when it does not.
 */
#include <gtest/gtest.h>

#include "config/access_list.h"

using namespace ql::config;

TEST(AccessList, EachWindowGetsOnlyTheShellKeysItsPagesCall) {
    AccessList list = resolve_access_list(main_capability());
    struct Case {
        const char* key;
        const char* window;
        bool allowed;
    };
    // A grant belongs to the pair and not to the key alone: "plugin:event|listen" is allowed from
    // main but refused from floating. Keys of one plugin are also separate, so process restart is
    // allowed while process exit is not.
    const Case cases[] = {
        {"plugin:window|minimize", "main", true},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:app|version", "main", true},
        {"plugin:event|listen", "main", true},
        {"plugin:dialog|open", "main", true},
        {"plugin:shell|open", "main", true},
        {"plugin:process|restart", "main", true},
        {"plugin:window|set_size", "subtitle-overlay", false},
        {"plugin:window|close", "summary-print", false},
        {"plugin:event|listen", "floating", false},
        {"plugin:fs|read_file", "main", false},
        {"plugin:store|set", "main", false},
        {"plugin:process|exit", "main", false},
        {"plugin:dialog|message", "main", false},
        {"plugin:shell|execute", "main", false},
        {"plugin:window|minimize", "other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + c.window);
        EXPECT_EQ(list.allows(c.key, c.window), c.allowed);
    }
}

TEST(AccessList, AKeyWithoutItsPermissionIsAnInconsistency) {
    Capability c = main_capability();
    // Taking out one permission must make resolving fail, instead of giving a list that silently
    // refuses the key later.
    std::erase(c.permissions, PermissionId::parse("shell:allow-open"));
    EXPECT_THROW(resolve_access_list(c), std::invalid_argument);

    Capability narrow = main_capability();
    // The permissions are untouched here; limiting the windows to floating is enough to make the
    // capability inconsistent.
    narrow.windows = {"floating"};
    EXPECT_THROW(resolve_access_list(narrow), std::invalid_argument);
}
