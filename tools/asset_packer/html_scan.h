#pragma once
// Build-time preparation of an HTML document: marks every inline style element with the
// style-nonce placeholder and collects the text of every inline script element.

#include <string>
#include <string_view>
#include <vector>

namespace ql::asset_packer {

struct PreparedDocument {
    std::string html;                         // with the placeholders in place
    std::vector<std::string> inline_scripts;  // exact text between the tags, document order
};

PreparedDocument prepare_document(std::string_view html, std::string_view style_nonce_placeholder);

}  // namespace ql::asset_packer
