/*
 * Finds WebKit features by identifier in the engine's own list, so an engine without a given
 * feature yields false and nothing is changed.
 */
#include "platform/shell/engine_features.h"

#include <webkit2/webkit2.h>

namespace ql::platform::shell {
namespace {

// Runs `use` on the feature named `id`, if the engine has it; whether it did.
template <typename Use>
bool with_feature(std::string_view id, Use&& use) {
    // The list is owned here and released after the loop. `use` runs before that, while the
    // feature is still held by the list, and must not keep the pointer.
    WebKitFeatureList* all = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(all) && !found; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        if (id == webkit_feature_get_identifier(feature)) {
            use(feature);
            found = true;
        }
    }
    webkit_feature_list_unref(all);
    return found;
}

}  // namespace

bool turn_off_idle_collections(WebKitSettings* settings) {
    return with_feature(IDLE_COLLECTIONS_FEATURE,
                        [&](WebKitFeature* feature) { webkit_settings_set_feature_enabled(settings, feature, FALSE); });
}

bool engine_has_feature(std::string_view id) {
    return with_feature(id, [](WebKitFeature*) {});
}

}  // namespace ql::platform::shell
