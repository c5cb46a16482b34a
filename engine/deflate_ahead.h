#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/byte_view.h"
#include "engine/worker_threads.h"

// One content deflated as minizip deflates a new entry at level 9: raw deflate, 15-bit window,
// memory level 8, default strategy, the whole content in one stream; its CRC-32; and whether
// zlib took it for text (minizip records that in the entry's internal attributes).
struct DeflatedContent {
  std::vector<std::uint8_t> stored;
  std::uint32_t crc = 0;
  bool text = false;
};

// Deflates `content`; nothing when zlib fails (no memory, in practice).
std::optional<DeflatedContent> deflateContent(ByteView content);

// Deflates a list of contents on worker threads, ahead of the writer that takes them in order,
// never more than `window` contents past the one taken last (so memory stays bounded). Where
// no thread can be started, the writer's own thread deflates each content as it is taken. The
// threads are joined when it is destroyed, at whatever point the writer stopped.
class DeflateAhead {
 public:
  DeflateAhead(std::vector<ByteView> contents, unsigned threads, std::size_t window);
  ~DeflateAhead();
  DeflateAhead(const DeflateAhead&) = delete;
  DeflateAhead& operator=(const DeflateAhead&) = delete;

  // Waits for the next content in order, and hands it over; nothing when deflating it failed.
  // May throw std::bad_alloc when it deflates on the calling thread.
  std::optional<DeflatedContent> takeNext();

 private:
  void work();

  const std::vector<ByteView> contents_;
  const std::size_t window_;
  Monitor monitor_;
  std::vector<std::optional<DeflatedContent>> results_;
  std::vector<bool> done_;
  std::size_t next_ = 0;   // the next content a worker starts on
  std::size_t taken_ = 0;  // contents handed over so far
  bool stopping_ = false;
  WorkerThreads workers_;  // last: started when everything else is ready
};
