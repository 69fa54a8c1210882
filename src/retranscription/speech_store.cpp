/*
 * Appends each entry's samples to one temporary file and reads them back by index, falling back to
 * memory entry by entry. Entries share the stream and the scratch buffer, so calls must not
 * overlap across threads.
 */
#include "retranscription/speech_store.h"

#include "common/log.h"

namespace ql::retranscription {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::retranscription";
}  // namespace

SpeechStore::SpeechStore(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return;
    auto file = audio_files::TemporaryWav::create(*folder);
    if (!file) {
        log_warn(LOG_TARGET, "Speech segments stay in memory: {}", file.error().message);
        return;
    }
    stream_.reset(std::fopen(file->path().c_str(), "w+b"));
    if (!stream_) {
        log_warn(LOG_TARGET, "Speech segments stay in memory: cannot open {}", file->path().string());
        return;
    }
    // Kept only once the stream is open. Being declared before the stream, it is destroyed after
    // the stream has closed.
    file_.emplace(std::move(*file));
}

void SpeechStore::add(std::vector<float> samples) {
    Entry e;
    e.count = samples.size();
    // The end moves only after a full write, so the next entry overwrites a partial one. 16000
    // samples advance it by 64000 bytes.
    if (stream_ && !samples.empty() && std::fseek(stream_.get(), static_cast<long>(end_), SEEK_SET) == 0 &&
        std::fwrite(samples.data(), sizeof(float), samples.size(), stream_.get()) == samples.size()) {
        e.offset = end_;
        e.in_file = true;
        end_ += samples.size() * sizeof(float);
    } else {
        e.held = std::move(samples);
    }
    entries_.push_back(std::move(e));
}

std::span<const float> SpeechStore::read(std::size_t entry) {
    Entry& e = entries_[entry];
    if (!e.in_file) return e.held;
    scratch_.resize(e.count);
    // C requires a flush or a seek between writing and reading the same stream.
    if (std::fflush(stream_.get()) != 0 || std::fseek(stream_.get(), static_cast<long>(e.offset), SEEK_SET) != 0 ||
        std::fread(scratch_.data(), sizeof(float), e.count, stream_.get()) != e.count) {
        log_warn(LOG_TARGET, "Speech segment {} could not be read back", entry);
        read_failed_ = true;
        return {};
    }
    return scratch_;
}

}  // namespace ql::retranscription
