/*
 * Assembles the built-in configuration into one GeneratedContext and checks the parts that could
 * disagree. build_generated_context() takes the larger values from main_window() and
 * product_mark_icon(), checks a configured updater key before storing it, and compares the parsed
 * version with its source text. These checks throw std::invalid_argument, so the caller never
 * receives a half-filled context. The access list is resolved from the capability stored earlier,
 * which fixes the order of those two steps.
 */
#include "assets/generated_context.h"

#include <cmath>
#include <stdexcept>

#include <openssl/evp.h>

#include "config/build_settings.h"

namespace ql::assets {
namespace {

std::string base64_decode(std::string_view text) {
    // Base64 comes in groups of four characters, each giving up to three bytes, which also sizes
    // the output buffer.
    if (text.size() % 4 != 0) throw std::invalid_argument("updater public key: not base64");
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::invalid_argument("updater public key: not base64");
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and taking off its
    // two "=" leaves the one real byte. The size test keeps empty text from being indexed.
    std::size_t pad = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// A minisign public-key file, base64-encoded: a comment line, then the key line (base64 of
// "Ed", an 8-byte key id and a 32-byte Ed25519 key).
void check_minisign_pubkey(std::string_view encoded) {
    // There are two layers of base64: this call unwraps the whole file, the later one the key line
    // inside it.
    std::string file = base64_decode(encoded);
    auto newline = file.find('\n');
    // rfind with position 0 tests the start of the file only, without searching the rest.
    if (file.rfind("untrusted comment:", 0) != 0 || newline == std::string::npos)
        throw std::invalid_argument("updater public key: not a minisign public-key file");
    // Trailing line ends are removed next because they would break the multiple-of-four rule in
    // base64_decode().
    std::string line = file.substr(newline + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string key = base64_decode(line);
    // 42 is the 2 bytes of "Ed" plus the 8-byte id and the 32-byte key.
    if (key.size() != 42 || key.compare(0, 2, "Ed") != 0)
        throw std::invalid_argument("updater public key: not an Ed25519 minisign key");
}

config::WindowConfig main_window(const std::string& title) {
    config::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = title;
    w.width = 1100;
    w.height = 700;
    w.min_width = 900;
    w.min_height = 600;
    w.center = true;
    w.decorations = false;
    w.shadow = false;
    w.theme = config::WindowTheme::Light;
    w.zoom_hotkeys = false;
    w.incognito = false;
    w.browser_extensions = false;
    w.use_https_scheme = false;
    return w;
}

// The product mark at 32 x 32: a circle in the primary colour with a white level glyph.
Icon product_mark_icon() {
    constexpr std::uint32_t SIZE = 32;
    struct Bar { double x, h; };
    // Left edge and height of each bar in the 20 x 14 box. Bars are 3 wide, so the last one ends
    // at 17 + 3 = 20.
    constexpr Bar BARS[] = {{0, 8}, {4.25, 14}, {8.5, 10}, {12.75, 14}, {17, 9}};
    constexpr double GLYPH_SCALE = 17.0 / 20.0;  // a 20 x 14 box drawn 17 px wide
    constexpr double GLYPH_X = (SIZE - 20 * GLYPH_SCALE) / 2, GLYPH_Y = (SIZE - 14 * GLYPH_SCALE) / 2;
    // Zero-filled, so pixels outside the circle stay fully transparent.
    Icon icon{SIZE, SIZE, std::vector<std::uint8_t>(SIZE * SIZE * 4, 0)};
    for (std::uint32_t y = 0; y < SIZE; ++y) {
        for (std::uint32_t x = 0; x < SIZE; ++x) {
            // Measures from the pixel's centre: the corner pixel lies about 21.9 from the middle,
            // beyond the radius of 16, and is skipped.
            double cx = x + 0.5 - SIZE / 2.0, cy = y + 0.5 - SIZE / 2.0;
            if (std::hypot(cx, cy) > SIZE / 2.0) continue;
            std::uint8_t* px = &icon.rgba[(y * SIZE + x) * 4];
            px[0] = 0xFF, px[1] = 0x4B, px[2] = 0x4B, px[3] = 0xFF;
            // Maps the pixel back into the glyph's box, where y grows downwards and the bars stand
            // on 14. Column 8 gives (8.5 - 7.5) / 0.85, about 1.18, which falls in the first bar.
            double gx = (x + 0.5 - GLYPH_X) / GLYPH_SCALE, gy = (y + 0.5 - GLYPH_Y) / GLYPH_SCALE;
            for (const Bar& b : BARS)
                if (gx >= b.x && gx <= b.x + 3 && gy <= 14 && gy >= 14 - b.h) px[0] = px[1] = px[2] = 0xFF;
        }
    }
    return icon;
}

}  // namespace

GeneratedContext build_generated_context() {
    GeneratedContext c;
    c.product_name = "Quorumlane";
    c.version = QL_APP_VERSION;
    c.identifier = "com.quorumlane.app";
    c.build = {std::string(config::DEV_URL), "../out", config::DEVELOPMENT_BUILD};
    c.windows = {main_window(c.product_name)};

    c.security.csp = config::DEVELOPMENT_BUILD ? config::development_security_policy() : config::release_security_policy();
    c.security.asset_protocol = {false, {"$APPDATA/**"}};
    c.security.capabilities = {config::main_capability()};

    c.icons = {"icons/app_icon.ico", "icons/icon.png", "icons/app_icon.icns"};
    c.external_bins = {"binaries/ffmpeg", "binaries/llama-helper"};

    // An empty key is accepted unchecked.
    if (!config::UPDATER_PUBKEY.empty()) check_minisign_pubkey(config::UPDATER_PUBKEY);
    // Created as an array explicitly, so that without an update host the setting is [] and not
    // null.
    nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
    if (!config::UPDATE_HOST.empty()) endpoints.push_back("https://" + std::string(config::UPDATE_HOST) + std::string(config::UPDATE_FEED_PATH));
    // The JSON library reads a list of pairs that start with a string as an object, so this yields
    // "updater" with "endpoints" and "pubkey" inside.
    c.plugins = {{"updater", {{"endpoints", endpoints}, {"pubkey", std::string(config::UPDATER_PUBKEY)}}}};

    c.package_info = {"Quorumlane", config::SemanticVersion::parse(QL_APP_VERSION),
                      "A local-first AI transcription and meeting notes app", "quorumlane"};
    // A spelling the parser accepts but writes back differently would leave the context with two
    // unequal versions.
    if (c.package_info.version.to_string() != c.version)
        throw std::invalid_argument("the package version does not read back as '" + c.version + "'");
    c.default_window_icon = product_mark_icon();
    c.access = config::resolve_access_list(c.security.capabilities.front());
    // The assets member keeps its default, which reads from embedded_asset_table.
    return c;
}

}  // namespace ql::assets
