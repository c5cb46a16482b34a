#include "engine/deflate_ahead.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr int kLevel = 9;
constexpr int kMemoryLevel = 8;
// zlib counts in unsigned int: larger pieces go through it in parts.
constexpr std::size_t kZlibPart = 1u << 30;
// A content deflated ahead is fed in pieces of this size, between which a stop is seen.
constexpr std::size_t kAheadPiece = 1u << 20;
constexpr std::size_t kOutputPiece = 256 * 1024;

// What a content of `size` bytes takes of the budget while it is deflated: itself and room for
// the most that deflate makes of it. In 64 bits: for an entry near 2 GiB the sum passes 4 GiB.
std::uint64_t costOf(std::uint64_t size) { return size + deflatedBound(size); }

[[noreturn]] void deflateFailed(int status) {
  throw InstallFailure::unknown({"deflate a new entry: zlib error " + std::to_string(status)});
}

}  // namespace

std::uint64_t deflatedBound(std::uint64_t size) {
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

struct EntryDeflater::State {
  z_stream stream{};
  std::array<std::uint8_t, kOutputPiece> output;
  ~State() { deflateEnd(&stream); }
};

EntryDeflater::EntryDeflater() : crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {
  auto state = std::make_unique<State>();
  const int status = deflateInit2(&state->stream, kLevel, Z_DEFLATED, -MAX_WBITS, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY);
  if (status != Z_OK) deflateFailed(status);
  state_ = std::move(state);
}

EntryDeflater::~EntryDeflater() = default;

void EntryDeflater::restart() {
  const int status = deflateReset(&state_->stream);
  if (status != Z_OK) deflateFailed(status);
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
}

bool EntryDeflater::text() const { return state_->stream.data_type == Z_TEXT; }

void EntryDeflater::deflate(ByteView piece, bool last, const std::function<void(ByteView)>& out) {
  z_stream& stream = state_->stream;
  do {
    const std::size_t part = std::min(kZlibPart, piece.size());
    const bool finish = last && part == piece.size();
    // Given no bytes at all, crc32 starts afresh.
    if (part != 0) {
      crc_ = static_cast<std::uint32_t>(crc32(crc_, piece.data(), static_cast<uInt>(part)));
    }
    // zlib does not write through next_in.
    stream.next_in = const_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(part);
    for (;;) {
      stream.next_out = state_->output.data();
      stream.avail_out = static_cast<uInt>(state_->output.size());
      const int status = ::deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        deflateFailed(status);
      }
      const std::size_t produced = state_->output.size() - stream.avail_out;
      if (produced != 0) out({state_->output.data(), produced});
      if (finish ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    piece = piece.subspan(part);
  } while (!piece.empty());
}

DeflateAhead::DeflateAhead(unsigned threads, std::size_t budget)
    : budget_(budget), workers_(std::max(threads, 1u), [this] { work(); }) {}

DeflateAhead::~DeflateAhead() {
  {
    const std::lock_guard<Monitor> lock(monitor_);
    closing_ = true;
  }
  stopping_ = true;
  monitor_.notifyAll();
  workers_.join();
}

bool DeflateAhead::takes(std::size_t size) const { return costOf(size) <= budget_ / 2; }

bool DeflateAhead::hasRoomFor(std::size_t size) {
  const std::lock_guard<Monitor> lock(monitor_);
  return committed_ + costOf(size) <= std::uint64_t{budget_};
}

void DeflateAhead::submit(std::vector<std::uint8_t> content) {
  auto job = std::make_unique<Job>();
  // What takes() let through fits in the budget, so in a size.
  job->cost = static_cast<std::size_t>(costOf(content.size()));
  job->content = std::move(content);
  {
    const std::lock_guard<Monitor> lock(monitor_);
    committed_ += job->cost;
    jobs_.push_back(std::move(job));
  }
  monitor_.notifyAll();
}

bool DeflateAhead::nextReady() {
  if (workers_.size() == 0) return true;
  const std::lock_guard<Monitor> lock(monitor_);
  return !jobs_.empty() && jobs_.front()->done;
}

void DeflateAhead::takeNext(const std::function<void(const DeflatedContent&)>& use) {
  if (workers_.size() == 0) {
    std::optional<EntryDeflater> deflater;
    deflateJob(*jobs_.front(), deflater);
  }
  Job* job = nullptr;
  {
    std::unique_lock<Monitor> lock(monitor_);
    monitor_.waitUntil([&] { return jobs_.front()->done; });
    job = jobs_.front().get();
  }
  // Taken off the list, and its cost off the budget, however `use` ends.
  struct Release {
    DeflateAhead& ahead;
    ~Release() {
      {
        const std::lock_guard<Monitor> lock(ahead.monitor_);
        ahead.committed_ -= ahead.jobs_.front()->cost;
        ahead.jobs_.pop_front();
      }
      ahead.monitor_.notifyAll();
    }
  } release{*this};
  if (job->failure) throw *job->failure;
  use(*job->result);
}

void DeflateAhead::work() {
  // zlib's state and its output piece, made once for the thread rather than for each content.
  std::optional<EntryDeflater> deflater;
  for (;;) {
    Job* job = nullptr;
    {
      const std::lock_guard<Monitor> lock(monitor_);
      const auto waiting = [&] {
        return std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return !j->started; });
      };
      monitor_.waitUntil([&] { return closing_ || waiting() != jobs_.end(); });
      if (closing_) return;
      job = waiting()->get();
      job->started = true;
    }
    deflateJob(*job, deflater);
    monitor_.notifyAll();
  }
}

void DeflateAhead::deflateJob(Job& job, std::optional<EntryDeflater>& deflater) {
  DeflatedContent result;
  std::optional<InstallFailure> failure;
  try {
    // Less than the cost that takes() let through, so it fits in a size.
    result.stored.reserve(static_cast<std::size_t>(deflatedBound(job.content.size())));
    if (deflater) {
      deflater->restart();
    } else {
      deflater.emplace();
    }
    const auto out = [&](ByteView bytes) {
      result.stored.insert(result.stored.end(), bytes.begin(), bytes.end());
    };
    const ByteView content(job.content);
    std::size_t at = 0;
    do {
      if (stopping_) break;
      const std::size_t piece = std::min(kAheadPiece, content.size() - at);
      deflater->deflate(content.subspan(at, piece), at + piece == content.size(), out);
      at += piece;
    } while (at < content.size());
    result.crc = deflater->crc();
    result.text = deflater->text();
    // What is kept until the writer takes it is the deflated bytes alone.
    std::vector<std::uint8_t>().swap(job.content);
    result.stored.shrink_to_fit();
  } catch (const InstallFailure& error) {
    failure = error;
  } catch (const std::bad_alloc&) {
    failure = InstallFailure::unknown({"deflate a new entry: no memory"});
  }
  const std::lock_guard<Monitor> lock(monitor_);
  committed_ -= job.cost;
  job.cost = failure ? 0 : result.stored.capacity();
  committed_ += job.cost;
  job.result = std::move(result);
  job.failure = std::move(failure);
  job.done = true;
}
