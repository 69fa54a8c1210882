/*
 * Keeps one JSON object in memory and moves it to and from disk as a whole. open() and reload()
 * share load_locked(), which needs the mutex held; the other methods work on data_ under the same
 * mutex, and only save() writes the file. data_ stays a JSON object throughout, which the key
 * lookups and edits rely on.
 */
#include "runtime/store_file.h"

#include <system_error>

#include "platform_base/fs/atomic_file.h"

namespace ql::runtime {

Result<std::shared_ptr<StoreFile>> StoreFile::open(std::filesystem::path path) {
    // Declared before the lock, so that on a failed load the mutex is released before the store
    // that contains it is destroyed.
    std::shared_ptr<StoreFile> store(new StoreFile(std::move(path)));
    std::lock_guard lock(store->m_);
    if (auto r = store->load_locked(); !r) return std::move(r).error();
    return store;
}

Result<void> StoreFile::load_locked() {
    auto text = platform_base::fs::read_file(path_);
    if (!text) {
        // Of the read errors, only a missing file counts as an empty store; on reload() this also
        // drops unsaved changes.
        if (text.error().kind == ErrorKind::NotFound) {
            data_ = json::ordered_json::object();
            return {};
        }
        return std::move(text).error();
    }
    auto parsed = json::parse_ordered(*text, path_.string());
    if (!parsed) return std::move(parsed).error();
    if (!parsed->is_object()) {
        return Error{ErrorKind::InvalidInput,
                     fmt::format("parse {}: not a JSON object", path_.string())};
    }
    // Assigned only after every check has passed, so a failed reload() leaves the earlier content
    // in place.
    data_ = std::move(*parsed);
    return {};
}

std::optional<json::ordered_json> StoreFile::get(std::string_view key) const {
    std::lock_guard lock(m_);
    auto it = data_.find(key);
    // nullopt means the key is absent; a key that holds JSON null still gives a value.
    if (it == data_.end()) return std::nullopt;
    return *it;
}

bool StoreFile::has(std::string_view key) const {
    std::lock_guard lock(m_);
    return data_.contains(key);
}

void StoreFile::set(std::string key, json::ordered_json value) {
    std::lock_guard lock(m_);
    data_[std::move(key)] = std::move(value);
}

bool StoreFile::remove(std::string_view key) {
    std::lock_guard lock(m_);
    auto it = data_.find(key);
    if (it == data_.end()) return false;
    data_.erase(it);
    return true;
}

void StoreFile::clear() {
    std::lock_guard lock(m_);
    data_ = json::ordered_json::object();
}

std::vector<std::string> StoreFile::keys() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
    return out;
}

json::ordered_json StoreFile::entries() const {
    std::lock_guard lock(m_);
    return data_;
}

std::size_t StoreFile::size() const {
    std::lock_guard lock(m_);
    return data_.size();
}

Result<void> StoreFile::save() {
    // The lock is held through the write: two saves of one store never share the
    // temporary file, and the file always holds one complete state.
    std::lock_guard lock(m_);
    const std::string text = json::dump(data_, 2);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        return Error{ErrorKind::Io, fmt::format("create folder '{}': {}",
                                                path_.parent_path().string(), ec.message())};
    }
    // Saving does not change data_, so after a failed write the changes are still in memory and
    // save() can be called again.
    return platform_base::fs::write_file_atomic(path_, text);
}

Result<void> StoreFile::reload() {
    std::lock_guard lock(m_);
    return load_locked();
}

}  // namespace ql::runtime
