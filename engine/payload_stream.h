#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/byte_view.h"
#include "engine/install_failure.h"
#include "engine/package_container.h"
#include "engine/worker_threads.h"

// How a PayloadStream decodes.
struct PayloadStreamOptions {
  // The least window: a payload up to this size is held whole, so that its matches may reach
  // back to its first byte whatever dictionary its header declares.
  std::size_t windowFloor = std::size_t{32} << 20;
  // False: no thread is started, and the reader decodes what it waits for itself.
  bool ownThread = true;
};

// The payload of a checked package, decoded on a thread of its own while it is read, front to
// back, once. The decoder writes into a window of the declared dictionary size (at least
// `windowFloor`, at most the payload): it runs at most one window ahead of the reader, and
// what the reader has read is the history that later matches copy from. A match that reaches
// further back than the window is a decoder failure. Undoes the x86 filter as the bytes come.
class PayloadStream {
 public:
  // Makes the window and starts decoding `container`'s stream, which must outlive the stream.
  // Throws InstallFailure: Unknown where the window cannot be had; the decoder failure
  // (Message "LZMA Decompress Error") for a filter flag above 1, a stream of fewer than 5 bytes,
  // or a property byte of 225 or more.
  explicit PayloadStream(const PackageContainer& container, PayloadStreamOptions options = {});
  // Stops the decoder at once, wherever it is, and waits for its thread.
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  // The payload's size, as the header declares it.
  std::uint32_t size() const { return size_; }
  // How many bytes were read.
  std::uint32_t position() const { return position_; }

  // The next bytes of the payload that are decoded, at least one (it waits for it) and at most
  // 1 MiB, or none at the end of the payload. Valid until the next consume. Throws the
  // decoder's failure where decoding failed before the next byte: every byte that was decoded
  // is read first.
  ByteView peek();
  // Reads `count` bytes, at most as many as peek gave; their room goes back to the decoder.
  void consume(std::size_t count);

  // How many bytes the decoder has produced so far (for tests).
  std::uint64_t decoded();
  // The window's size.
  std::size_t window() const { return windowSize_; }

 private:
  ByteView peekDecoded();
  void consumeDecoded(std::size_t count);
  void refillFiltered();
  void publishReleased();
  // The decoder's thread: decodes step by step while there is room in the window.
  void decodeLoop();
  // Decodes on from where the decoder is, up to payload byte `limit`; false when decoding
  // failed or the stream ended early, with the decoder's failure kept.
  bool decodeUpTo(std::uint64_t limit);

  const std::uint32_t size_;
  std::uint32_t position_ = 0;

  // The window: payload byte n lies at n modulo its size.
  std::size_t windowSize_;
  std::unique_ptr<std::uint8_t[]> window_;

  // The reader's side of the window.
  std::uint64_t read_ = 0;      // decoded bytes read (by the filter, when there is one)
  std::uint64_t seen_ = 0;      // decoded bytes that the reader knows of
  std::uint64_t released_ = 0;  // what the decoder was last told of read_

  // The x86 filter: decoded bytes are copied here and converted; converted bytes are read from
  // [filteredStart_, filteredEnd_), and the bytes after them, up to filledEnd_, wait for the
  // ones that follow to be converted.
  bool filtered_ = false;
  std::unique_ptr<std::uint8_t[]> filterBuffer_;
  std::size_t filteredStart_ = 0;
  std::size_t filteredEnd_ = 0;
  std::size_t filledEnd_ = 0;
  std::uint32_t filterPosition_ = 0;  // the payload offset of filterBuffer_[0]
  std::uint32_t filterState_ = 0;

  // The LZMA decoder's state and where it is in the stream, touched by whoever decodes.
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;

  // Shared between the reader and the decoder's thread, under monitor_.
  Monitor monitor_;
  std::uint64_t decoded_ = 0;  // bytes decoded
  std::uint64_t freed_ = 0;    // bytes read, as far as the decoder knows
  bool decoderDone_ = false;   // it has decoded the whole payload, or failed
  bool readerWaiting_ = false;
  std::atomic<bool> decoderWaiting_ = false;  // for room; read without the lock
  bool stopping_ = false;
  std::optional<InstallFailure> failure_;

  std::optional<WorkerThreads> thread_;  // last: started when everything else is ready
};
