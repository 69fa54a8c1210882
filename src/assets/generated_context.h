#pragma once
// The configuration built into the program: identity, window definitions, security policy,
// capability, plug-in settings and the embedded page assets. Read-only once built.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/asset_source.h"
#include "config/access_list.h"
#include "config/capability.h"
#include "config/security_policy.h"
#include "config/semantic_version.h"
#include "config/window_config.h"

namespace ql::assets {

struct BuildSettings {
    std::string dev_url;       // pages come from here in a development build
    std::string frontend_dist; // the front end's static export, relative to the native project
    bool development = false;
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;  // no effect while disabled
};

struct SecurityConfig {
    config::DirectiveMap csp;  // the policy in effect for this build
    bool freeze_prototype = false;
    AssetProtocol asset_protocol;
    std::vector<config::Capability> capabilities;
};

struct PackageInfo {
    std::string name;
    config::SemanticVersion version;
    std::string description;
    std::string crate_name;  // the native program's package name
};

struct Icon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    BuildSettings build;
    std::vector<config::WindowConfig> windows;
    SecurityConfig security;
    std::vector<std::string> icons;
    std::vector<std::string> external_bins;
    nlohmann::ordered_json plugins;  // plug-in name -> its settings
    PackageInfo package_info;
    Icon default_window_icon;
    config::AccessList access;  // the resolved access list of the shell's own commands
    assets::AssetSource assets;
};

// Needs a deep stack: run it on the 8 MiB configuration thread. Throws on an inconsistency
// in the built-in data (a fatal error on that thread).
GeneratedContext build_generated_context();

}  // namespace ql::assets
