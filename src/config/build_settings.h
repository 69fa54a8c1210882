#pragma once
// Settings of the build (CMake cache variables), with the defaults of a release build.

#include <string_view>

namespace ql::config {

#ifdef QL_DEV_SERVER
// Pages come from the development server instead of the embedded assets.
inline constexpr bool DEVELOPMENT_BUILD = true;
#else
inline constexpr bool DEVELOPMENT_BUILD = false;
#endif

#ifndef QL_LLM_SERVICE_ORIGIN
#define QL_LLM_SERVICE_ORIGIN ""
#endif
#ifndef QL_UPDATE_HOST
#define QL_UPDATE_HOST ""
#endif
#ifndef QL_UPDATER_PUBKEY
#define QL_UPDATER_PUBKEY ""
#endif

// The outside language-model service's HTTPS origin: a policy allowance only (no page uses it).
inline constexpr std::string_view LLM_SERVICE_ORIGIN = QL_LLM_SERVICE_ORIGIN;
// Host of the update feed ("https://<host>/downloads/quorla/latest.json"); empty: no feed.
inline constexpr std::string_view UPDATE_HOST = QL_UPDATE_HOST;
// Base64 text of the minisign public-key file that update packages are checked against.
inline constexpr std::string_view UPDATER_PUBKEY = QL_UPDATER_PUBKEY;

inline constexpr std::string_view DEV_URL = "http://localhost:3118/";
inline constexpr std::string_view UPDATE_FEED_PATH = "/downloads/quorla/latest.json";

}  // namespace ql::config
