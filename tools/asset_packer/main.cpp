// Packs a static front-end folder into a C++ source: every file compressed with brotli
// (identical streams stored once), an index over the keys, the hashes of the script files and
// of each document's inline scripts. Documents get the style-nonce placeholder first.
//
// usage: ql_asset_packer <front-end folder> <output .cpp> <table symbol>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "assets/asset_table.h"
#include "assets/key_hash.h"
#include "assets/placeholders.h"
#include "html_scan.h"

namespace fs = std::filesystem;
using ql::asset_packer::prepare_document;

namespace {

constexpr int BROTLI_QUALITY = 9;
constexpr int BROTLI_WINDOW_BITS = 22;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "'sha256-<base64>'", the form a content security policy lists.
std::string csp_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string compress(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Open addressing with linear probing; slot = index + 1.
std::vector<std::uint32_t> layout_slots(const std::vector<std::string>& keys) {
    std::size_t size = 8;
    while (size < keys.size() * 2) size *= 2;
    std::vector<std::uint32_t> slots(size, 0);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::size_t at = ql::assets::key_hash(keys[k]) & (size - 1);
        while (slots[at] != 0) at = (at + 1) & (size - 1);
        slots[at] = static_cast<std::uint32_t>(k + 1);
    }
    return slots;
}

std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <class T, class F>
void write_array(std::ostream& out, const char* type, const char* name, const std::vector<T>& items, F each) {
    out << "const " << type << " " << name << "[] = {";
    if (items.empty()) out << "{}";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out << (i % 8 == 0 ? "\n    " : " ");
        each(out, items[i]);
        out << ",";
    }
    out << "\n};\n";
}

struct Document {
    std::string key;
    std::uint32_t first;
    std::uint32_t count;
};

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::cerr << "usage: ql_asset_packer <front-end folder> <output .cpp> <table symbol>\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path output = argv[2];
    const std::string symbol = argv[3];
    if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());

    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) keys.push_back("/" + fs::relative(entry.path(), root).generic_string());
    std::sort(keys.begin(), keys.end());

    std::string blob;
    std::vector<std::pair<std::size_t, std::size_t>> streams;  // offset, size
    std::map<std::string, std::uint32_t> stream_of_content;
    std::vector<std::uint32_t> key_streams;
    std::vector<std::string> script_hashes, inline_hashes;
    std::vector<Document> documents;

    for (const auto& key : keys) {
        std::string content = read_file(root / key.substr(1));
        if (ends_with(key, ".html")) {
            auto doc = prepare_document(content, ql::assets::STYLE_NONCE_PLACEHOLDER);
            Document d{key, static_cast<std::uint32_t>(inline_hashes.size()), 0};
            for (const auto& script : doc.inline_scripts) inline_hashes.push_back(csp_hash(script));
            d.count = static_cast<std::uint32_t>(inline_hashes.size()) - d.first;
            documents.push_back(std::move(d));
            content = std::move(doc.html);
        } else if (ends_with(key, ".js")) {
            script_hashes.push_back(csp_hash(content));
        }
        std::string packed = compress(content);
        auto [it, fresh] = stream_of_content.emplace(packed, static_cast<std::uint32_t>(streams.size()));
        if (fresh) {
            streams.emplace_back(blob.size(), packed.size());
            blob += packed;
        }
        key_streams.push_back(it->second);
    }

    std::vector<std::string> document_keys;
    for (const auto& d : documents) document_keys.push_back(d.key);
    auto key_slots = layout_slots(keys);
    auto document_slots = layout_slots(document_keys);

    std::ostringstream out;
    out << "// Generated by ql_asset_packer from the front-end build. Do not edit.\n"
        << "#include \"assets/asset_table.h\"\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
    // Whole pages, so that a stream's pages can be let go after a read without touching
    // anything else of the program.
    if (blob.size() % ql::assets::BLOB_PAGE_BYTES != 0)
        blob.append(ql::assets::BLOB_PAGE_BYTES - blob.size() % ql::assets::BLOB_PAGE_BYTES, '\0');
    out << "alignas(" << ql::assets::BLOB_PAGE_BYTES << ") const unsigned char blob[] = {";
    for (std::size_t i = 0; i < blob.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(blob[i])) << ",";
    }
    if (blob.empty()) out << "0";  // an empty array is not C++; the span below stays empty
    out << "\n};\n";
    write_array(out, "ql::assets::StoredStream", "streams", streams,
                [](std::ostream& o, const auto& s) { o << "{blob + " << s.first << ", " << s.second << "}"; });
    write_array(out, "std::string_view", "keys", keys,
                [](std::ostream& o, const std::string& k) { o << literal(k) << "sv"; });
    write_array(out, "std::uint32_t", "key_streams", key_streams, [](std::ostream& o, auto v) { o << v; });
    write_array(out, "std::uint32_t", "key_slots", key_slots, [](std::ostream& o, auto v) { o << v; });
    write_array(out, "std::string_view", "script_hashes", script_hashes,
                [](std::ostream& o, const std::string& h) { o << literal(h) << "sv"; });
    write_array(out, "std::string_view", "inline_hashes", inline_hashes,
                [](std::ostream& o, const std::string& h) { o << literal(h) << "sv"; });
    write_array(out, "ql::assets::DocumentHashes", "documents", documents, [](std::ostream& o, const Document& d) {
        o << "{" << literal(d.key) << "sv, " << d.first << ", " << d.count << "}";
    });
    write_array(out, "std::uint32_t", "document_slots", document_slots, [](std::ostream& o, auto v) { o << v; });
    auto span = [&](const char* name, std::size_t n) { return std::string("{") + name + ", " + std::to_string(n) + "}"; };
    out << "\n}  // namespace\n\nnamespace ql::assets {\n\nextern const AssetTable " << symbol << ";\nconst AssetTable " << symbol << "{\n"
        << "    " << span("keys", keys.size()) << ",\n"
        << "    " << span("key_streams", key_streams.size()) << ",\n"
        << "    " << span("streams", streams.size()) << ",\n"
        << "    " << span("key_slots", key_slots.size()) << ",\n"
        << "    " << span("script_hashes", script_hashes.size()) << ",\n"
        << "    " << span("inline_hashes", inline_hashes.size()) << ",\n"
        << "    " << span("documents", documents.size()) << ",\n"
        << "    " << span("document_slots", document_slots.size()) << ",\n"
        << "    " << span("blob", blob.size()) << ",\n"
        << "};\n\n}  // namespace ql::assets\n";

    if (output.has_parent_path()) fs::create_directories(output.parent_path());
    std::ofstream file(output, std::ios::binary);
    file << out.str();
    if (!file.flush()) throw std::runtime_error("cannot write " + output.string());
    std::cout << "packed " << keys.size() << " files into " << streams.size() << " streams (" << blob.size()
              << " bytes), " << script_hashes.size() << " script hashes, " << documents.size() << " documents\n";
    return 0;
} catch (const std::exception& e) {
    std::cerr << "ql_asset_packer: " << e.what() << "\n";
    return 1;
}
