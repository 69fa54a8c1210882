#pragma once
// The detected speech's 16 kHz samples kept in a temporary file while a job runs, so a long
// recording's speech is not held in memory; each chunk reads its part back when it is
// recognised. Samples that cannot be written stay in memory, as they would without the file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_files/temporary_wav.h"

namespace ql::retranscription {

class SpeechStore {
public:
    // Without a folder every entry stays in memory.
    explicit SpeechStore(const std::optional<std::filesystem::path>& folder);

    // The next entry, in segment order.
    void add(std::vector<float> samples);
    std::size_t size() const { return entries_.size(); }
    std::size_t samples(std::size_t entry) const { return entries_[entry].count; }
    // The entry's samples; valid until the next read. Empty, and read_failed() set, when the
    // file does not give them back.
    std::span<const float> read(std::size_t entry);
    bool read_failed() const { return read_failed_; }
    void clear_read_failure() { read_failed_ = false; }

private:
    struct Entry {
        std::uint64_t offset = 0;
        std::size_t count = 0;
        std::vector<float> held;  // when the file could not take them
        bool in_file = false;
    };
    struct FileClose {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };

    std::optional<audio_files::TemporaryWav> file_;
    std::unique_ptr<std::FILE, FileClose> stream_;
    std::uint64_t end_ = 0;
    std::vector<Entry> entries_;
    std::vector<float> scratch_;
    bool read_failed_ = false;
};

}  // namespace ql::retranscription
