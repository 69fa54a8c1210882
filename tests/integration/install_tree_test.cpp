// The build installed as a distribution packager installs it (DESTDIR, --prefix /usr): every
// file in its place and in the manifest, desktop files the desktop's tools accept, the licence
// of everything shipped, and the tree, moved elsewhere, still running.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// `cmake --install` of the build into `dest` as the prefix /usr; the installed prefix.
fs::path install_into(const fs::path& dest) {
    const auto r = run_child({QL_CMAKE_COMMAND, "--install", build_dir().string(), "--prefix", "/usr"},
                             {.cwd = {}, .env = {{"DESTDIR", dest.string()}}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return dest / "usr";
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The width and height of a PNG file, from its header chunk; {0, 0} when it is not one.
std::pair<int, int> png_size(const fs::path& p) {
    const std::string b = file_text(p);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

TEST(InstallTree, KeepsToThePrefixAndListsEveryFile) {
    TempDir dir;
    const fs::path usr = install_into(dir / "dest");

    // Nothing at the top of a shared prefix or directly in its lib/, nothing in bin/ but the program.
    EXPECT_EQ(names_in(usr), (std::set<std::string>{"bin", "lib", "share"}));
    EXPECT_EQ(names_in(usr / "bin"), (std::set<std::string>{"quorumlane"}));
    EXPECT_EQ(names_in(usr / "lib"), (std::set<std::string>{"quorumlane"}));
    for (const std::string file :
         {"lib/quorumlane/libonnxruntime.so", "lib/quorumlane/libsherpa-onnx-c-api.so", "lib/quorumlane/libllama.v0.4.0.so",
          "lib/quorumlane/llama-helper-x86_64-unknown-linux-gnu", "share/quorumlane/example_audio.wav",
          "share/quorumlane/.quorumlane-install", "share/doc/quorumlane/THIRD-PARTY-LICENSES.txt",
          "share/icons/hicolor/scalable/apps/com.quorumlane.app.svg"})
        EXPECT_TRUE(fs::is_regular_file(usr / file)) << file;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string side = std::to_string(size);
        const auto png = usr / ("share/icons/hicolor/" + side + "x" + side + "/apps/com.quorumlane.app.png");
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }

    // The manifest names exactly the files the install wrote (by their paths without DESTDIR).
    std::set<std::string> on_disk, listed;
    for (const auto& e : fs::recursive_directory_iterator(dir / "dest"))
        if (!e.is_directory()) on_disk.insert("/" + e.path().lexically_relative(dir / "dest").string());
    std::istringstream manifest(file_text(build_dir() / "install_manifest.txt"));
    for (std::string line; std::getline(manifest, line);)
        if (!line.empty()) listed.insert(line);
    EXPECT_EQ(listed, on_disk);

    const auto entry = usr / "share/applications/com.quorumlane.app.desktop";
    const auto metainfo = usr / "share/metainfo/com.quorumlane.app.metainfo.xml";
    const auto entry_check = run_child({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(entry_check.exit_code, 0) << entry_check.out << entry_check.err;
    const auto metainfo_check = run_child({"/usr/bin/appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(metainfo_check.exit_code, 0) << metainfo_check.out << metainfo_check.err;
    const std::string text = file_text(entry);
    EXPECT_NE(text.find("\nExec=\"/usr/bin/quorumlane\"\n"), std::string::npos) << text;
    for (const std::string locale : {"zh_CN", "zh_TW", "ja", "ko"}) {
        EXPECT_NE(text.find("\nGenericName[" + locale + "]="), std::string::npos) << locale;
        EXPECT_NE(text.find("\nComment[" + locale + "]="), std::string::npos) << locale;
    }
}

// Every shipped library, the embedded model and each run-time npm package of the front end has
// an entry in the notices, and every entry carries at least one licence text.
TEST(InstallTree, ShipsTheLicenceOfEveryComponent) {
    TempDir dir;
    const fs::path usr = install_into(dir / "dest");
    const std::string notices = file_text(usr / "share/doc/quorumlane/THIRD-PARTY-LICENSES.txt");
    const std::string rule(78, '=');
    std::vector<std::string> entries;
    for (std::size_t at = notices.find(rule); at != std::string::npos;) {
        const std::size_t next = notices.find(rule, at + rule.size());
        entries.push_back(notices.substr(at + rule.size(), next == std::string::npos ? std::string::npos : next - at - rule.size()));
        at = next;
    }
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) EXPECT_NE(e.find("\n--- "), std::string::npos) << "no licence text in:" << e.substr(0, 200);

    auto entry_naming = [&](const std::string& needle) {
        return std::count_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.find(needle) != std::string::npos; });
    };
    for (const auto& lib : fs::directory_iterator(usr / "lib/quorumlane")) {
        const std::string name = lib.path().filename().string();
        if (!name.ends_with(".so") || name == "libquorumlane_core.so") continue;
        EXPECT_EQ(entry_naming("lib/quorumlane/" + name), 1) << name;
    }
    EXPECT_EQ(entry_naming("Ships as: silero_vad_legacy.onnx (built into the program)"), 1);
    const auto package = nlohmann::json::parse(file_text(fs::path(QL_SOURCE_DIR) / "frontend/package.json"));
    for (const auto& [name, version] : package.at("dependencies").items())
        EXPECT_EQ(entry_naming("\n" + name + " " + version.get<std::string>() + "\n"), 1) << name;
}

// The notices' generator refuses a shipped component without a licence text, and a shipped
// library that no component accounts for: either fails the build.
TEST(InstallTree, ALicenceMissingFailsTheNotices) {
    TempDir dir;
    const fs::path deps = dir / "deps", frontend = dir / "frontend";
    auto package = [](const fs::path& folder, const std::string& name, const std::string& licence) {
        write_file(folder / "package.json",
                   nlohmann::json{{"name", name}, {"version", "1.0.0"}, {"license", licence}}.dump());
    };
    package(deps / "sherpa-onnx", "sherpa-onnx-linux-x64", "Apache-2.0");  // a standard text: enough
    write_file(deps / "onnxruntime/copyright", "Files: *\nLicense: Expat\n");
    package(deps / "llama-cpp-bin", "@node-llama-cpp/linux-x64", "MIT");
    write_file(deps / "llama-cpp-bin/LICENSE", "MIT License\n");
    write_file(deps / "llama-cpp-headers/LICENSE", "MIT License\n");
    write_file(deps / "llama-cpp-headers/licenses/LICENSE-jsonhpp", "MIT License\n");
    package(deps / "vad-web", "@ricky0123/vad-web", "LicenseRef-Unknown");
    package(frontend / "node_modules/left-pad", "left-pad", "WTFPL");
    write_file(frontend / "package-lock.json",
               R"({"packages": {"": {}, "node_modules/left-pad": {"version": "1.0.0"},
                   "node_modules/vitest": {"version": "4.0.0", "dev": true}}})");
    const fs::path out = dir / "out.txt";
    const auto r = run_child({QL_PYTHON, (fs::path(QL_SOURCE_DIR) / "tools/collect_licences.py").string(), "--source", QL_SOURCE_DIR,
                              "--deps", deps.string(), "--frontend", frontend.string(), "--out", out.string(),
                              "--shipped", "libonnxruntime.so", "--shipped", "libwhisper.so"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "collect_licences: Silero voice activity model (silero_vad_legacy.onnx): no licence text in " +
                         (deps / "vad-web").string() + " (declared licence: LicenseRef-Unknown)\n" +
                         "collect_licences: libwhisper.so: shipped, but no component names it\n" +
                         "collect_licences: left-pad 1.0.0: no licence text in " +
                         (frontend / "node_modules/left-pad").string() + " (declared licence: WTFPL)\n");
    EXPECT_FALSE(fs::exists(out));
}

// The tree moved away from where it was installed: the program and its helper find their
// libraries beside themselves, and the program (its hooked twin, whose control socket shows the
// page) opens its first page and finds its packaged data there.
TEST(InstallTree, AMovedTreeRunsItsFirstPage) {
    TempDir dir;
    const fs::path usr = install_into(dir / "dest");
    const fs::path moved = dir / "elsewhere" / "quorumlane";
    fs::create_directories(moved.parent_path());
    fs::rename(usr, moved);

    struct Program {
        fs::path path;
        std::string private_library;  // one it must load from the moved tree
    };
    for (const auto& [program, library] : {Program{moved / "bin/quorumlane", "libonnxruntime.so"},
                                           Program{moved / "lib/quorumlane/llama-helper-x86_64-unknown-linux-gnu",
                                                   "libllama.v0.4.0.so"}}) {
        SCOPED_TRACE(program.string());
        const auto ldd = run_child({"/usr/bin/ldd", program.string()});
        ASSERT_EQ(ldd.exit_code, 0) << ldd.err;
        EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
        std::map<std::string, fs::path> loaded;  // name => where the loader finds it
        std::istringstream lines(ldd.out);
        for (std::string name, arrow, where; lines >> name >> arrow;) {
            if (arrow == "=>" && lines >> where) loaded[name] = fs::weakly_canonical(where);
            std::getline(lines, where);
        }
        EXPECT_EQ(loaded[library], fs::canonical(moved / "lib/quorumlane" / library)) << ldd.out;
        EXPECT_EQ(ldd.out.find(build_dir().string()), std::string::npos) << ldd.out;
    }

    fs::copy_file(build_binary("quorumlane_hooked"), moved / "bin/quorumlane", fs::copy_options::overwrite_existing);
    AppSession app(moved);
    ASSERT_TRUE(app.start()) << app.log_text();
    EXPECT_EQ(app.invoke("prepare_auto_test_audio"), "example_audio.wav");
    EXPECT_EQ(file_text(moved / "data/com.quorumlane.app/example_audio.wav"),
              file_text(moved / "share/quorumlane/example_audio.wav"));
}

}  // namespace
}  // namespace ql::test
