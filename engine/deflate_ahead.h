#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/byte_view.h"
#include "engine/install_failure.h"
#include "engine/worker_threads.h"

// The most that EntryDeflater makes of `size` bytes: zlib's deflateBound for its settings.
std::uint64_t deflatedBound(std::uint64_t size);

// Deflates one content as minizip deflates a new entry at level 9 (raw deflate, 15-bit window,
// memory level 8, default strategy, the whole content in one stream), fed a piece at a time:
// the bytes that come out do not depend on how the content is cut. Keeps the content's CRC-32
// and whether zlib took it for text (minizip records that in the entry's internal attributes).
class EntryDeflater {
 public:
  // Throws InstallFailure (Unknown) where zlib has no memory for its state.
  EntryDeflater();
  ~EntryDeflater();
  EntryDeflater(const EntryDeflater&) = delete;
  EntryDeflater& operator=(const EntryDeflater&) = delete;

  // Starts the next content afresh, as a new deflater would, keeping the memory of this one.
  void restart();

  // Deflates `piece`, the content's next bytes, handing what comes out to `out` in pieces; with
  // `last`, `piece` is the end of the content (possibly empty) and the stream is finished.
  // Throws InstallFailure (Unknown) where zlib fails (no memory, in practice).
  void deflate(ByteView piece, bool last, const std::function<void(ByteView)>& out);

  std::uint32_t crc() const { return crc_; }
  // Known once the stream is finished.
  bool text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint32_t crc_;
};

// One content deflated whole, by EntryDeflater.
struct DeflatedContent {
  std::vector<std::uint8_t> stored;
  std::uint32_t crc = 0;
  bool text = false;
};

// Deflates contents on worker threads, ahead of the writer, which hands them over one by one and
// takes them back deflated in the same order. What is handed over and not yet taken back, the
// contents and the most that deflate makes of them, stays within a budget. Where no thread can
// be started, takeNext deflates on the writer's own thread.
class DeflateAhead {
 public:
  DeflateAhead(unsigned threads, std::size_t budget);
  // Stops the deflates that are going on at once, dropping them, and joins the threads.
  ~DeflateAhead();
  DeflateAhead(const DeflateAhead&) = delete;
  DeflateAhead& operator=(const DeflateAhead&) = delete;

  // Whether a content of `size` bytes is one to deflate ahead: it takes at most half the
  // budget, so that two can be deflated at once. A larger one is for the writer to stream.
  bool takes(std::size_t size) const;
  // Whether the budget has room for one more content of `size` bytes now.
  bool hasRoomFor(std::size_t size);
  // Hands over a content to deflate, which takes() and for which there is room.
  void submit(std::vector<std::uint8_t> content);
  // Whether the next content to take back is deflated (true also where it failed).
  bool nextReady();
  // Waits for the next content in order and hands it, deflated, to `use`; its room in the
  // budget is given back once `use` returns. Throws InstallFailure (Unknown) where deflating it
  // failed; what `use` throws passes through.
  void takeNext(const std::function<void(const DeflatedContent&)>& use);

 private:
  struct Job {
    std::vector<std::uint8_t> content;
    std::size_t cost = 0;
    bool started = false;
    bool done = false;
    std::optional<DeflatedContent> result;
    std::optional<InstallFailure> failure;
  };

  void work();
  // Deflates `job` whole, unless stopping_ is set on the way, with `deflater` (made here where
  // there is none yet, restarted where there is).
  void deflateJob(Job& job, std::optional<EntryDeflater>& deflater);

  const std::size_t budget_;
  Monitor monitor_;
  std::deque<std::unique_ptr<Job>> jobs_;  // in the order handed over
  std::size_t committed_ = 0;              // the cost of the jobs in jobs_
  bool closing_ = false;
  std::atomic<bool> stopping_ = false;
  WorkerThreads workers_;  // last: started when everything else is ready
};
