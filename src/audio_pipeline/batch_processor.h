#pragma once
// Per-chunk statistics of a pipeline, gathered into batch summaries by a background thread.
// Nothing reads the summaries yet; they live as long as the pipeline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"

namespace ql::audio_pipeline {

struct ChunkStats {
    runtime::TimePoint created;
    std::uint64_t chunk_id = 0;
    std::uint64_t sample_count = 0;
    double duration_ms = 0.0;
    float mean_abs = 0.0f;
};

struct BatchSummary {
    runtime::Duration span{};
    std::uint64_t count = 0;
    std::uint64_t total_samples = 0;
    double total_duration_ms = 0.0;
    double chunks_per_second = 0.0;
    float mean_level = 0.0f;
};

struct SummaryList {
    mutable std::shared_mutex lock;
    std::vector<BatchSummary> summaries;
};

BatchSummary summarize_batch(const std::vector<ChunkStats>& records);

// The aggregator's body: a batch closes at batch_size records, after max_wait without records
// (with something pending), and when the channel closes.
void run_batch_processor(runtime::Receiver<ChunkStats> input, std::shared_ptr<SummaryList> summaries,
                         std::size_t batch_size, runtime::Duration max_wait, const runtime::Clock& clock);

class BatchProcessor {
public:
    static constexpr std::size_t BATCH_SIZE = 50;
    static constexpr std::chrono::seconds MAX_WAIT{5};

    explicit BatchProcessor(const runtime::Clock& clock = runtime::system_clock());
    // Closes the channel and waits for the last batch to be summarised.
    ~BatchProcessor();
    BatchProcessor(const BatchProcessor&) = delete;
    BatchProcessor& operator=(const BatchProcessor&) = delete;

    // Dropped silently when the aggregator is gone.
    void send(ChunkStats stats);
    std::shared_ptr<SummaryList> summaries() const { return summaries_; }

private:
    std::optional<runtime::Sender<ChunkStats>> sender_;
    std::shared_ptr<SummaryList> summaries_;
    std::jthread thread_;
};

// Sample buffers kept by a recording; nothing takes from it yet.
class BufferPool {
public:
    BufferPool(std::size_t max_buffers, std::size_t buffer_size);
    void clear();
    std::size_t size() const;
    std::size_t max_buffers() const { return max_buffers_; }
    std::size_t buffer_size() const { return buffer_size_; }

private:
    mutable std::mutex lock_;
    std::vector<std::vector<float>> buffers_;
    std::size_t max_buffers_;
    std::size_t buffer_size_;
};

}  // namespace ql::audio_pipeline
