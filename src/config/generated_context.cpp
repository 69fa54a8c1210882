/*
 * Fills in the built-in identity and the labels of the four windows; the version comes from
 * QL_APP_VERSION.
 */
#include "config/generated_context.h"

namespace ql::config {

GeneratedContext build_generated_context() {
    return GeneratedContext{
        .product_name = "Quorumlane",
        .version = QL_APP_VERSION,
        .identifier = "com.quorumlane.app",
        .windows = {{"main"}, {"floating"}, {"subtitle-overlay"}, {"summary-print"}},
    };
}

}  // namespace ql::config
