// Byte streams for the binary encoding: the sinks that records are written to and the sources that
// they are read from, with the I/O error both report.
//
// Both work on a window of bytes (`pos_`..`end_`) so the per-byte path is an inline copy; only
// refilling or draining the window is a virtual call. Both carry a memory budget: untrusted bytes can
// describe records far larger in memory than in bytes, so readers charge what a record will hold
// before they allocate it, and writers make the very same charges, so that they refuse to write what
// a reader with the same budget would refuse to read.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zodorov/src/utils/text.hpp"

namespace zodorov {

/// A failure of the binary encoding or of the stream beneath it.
struct IoError {
  enum class Kind : std::uint8_t {
    InvalidData,    // malformed bytes, or a count that does not fit the format
    UnexpectedEof,  // a stream's own end; readers report a short input as invalid data instead
    Other,          // a failure of the stream beneath (for instance the compressor)
  };
  Kind kind = Kind::InvalidData;
  std::string message;  // empty: the text is the kind's description

  friend bool operator==(const IoError&, const IoError&) = default;
  /// Invalid data with a message.
  static IoError invalid_data(std::string message) { return IoError{Kind::InvalidData, std::move(message)}; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

/// "Unexpected length of input": the input ended inside a record.
IoError unexpected_length();

// ---------------------------------------------------------------------------------------------------
// Memory budget

/// What records may hold in memory: those being read now, or those being written once they are read
/// back. Charges are counted against a limit and fail instead of passing it; memory held only for a
/// while is charged through a `Held`, which gives the charge back when it goes out of scope.
class MemoryBudget {
 public:
  class Held;
  /// Whether the records are read or written: only the text of a charge over the limit differs.
  enum class Use : std::uint8_t { Reading, Writing };

  explicit MemoryBudget(Use use) : use_(use) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  /// Limits what may be charged at once, in bytes (unlimited by default). Below what is charged now,
  /// every further charge is refused until enough is given back.
  void set_limit(std::size_t bytes) { limit_ = bytes; }
  std::size_t limit() const { return limit_; }
  /// What is charged now.
  std::size_t charged() const { return charged_; }
  /// The most that was charged at once.
  std::size_t peak() const { return std::max(peak_, charged_); }

  /// Counts `bytes` that a record is about to hold; fails instead when they would pass the limit, so
  /// a reader that charges before it allocates never holds more than the limit.
  [[nodiscard]] IoResult<void> charge(std::size_t bytes) {
    if (charged_ > limit_ || bytes > limit_ - charged_) return std::unexpected(over_limit());
    charged_ += bytes;
    return {};
  }

 private:
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();
  std::size_t charged_ = 0;
  std::size_t peak_ = 0;  // as of the last release: charges only rise in between
  Use use_;

  // Only a `Held` gives back, and never more than it charged.
  void release(std::size_t bytes) noexcept {
    assert(bytes <= charged_);
    peak_ = std::max(peak_, charged_);
    charged_ -= bytes;
  }
  IoError over_limit() const;
};

/// A charge for memory held for a while (a buffer until a larger one replaces it, a sort buffer),
/// given back when the holder goes out of scope unless it is kept.
class MemoryBudget::Held {
 public:
  explicit Held(MemoryBudget& budget) : budget_(budget) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { budget_.release(bytes_); }

  /// Charges `bytes` for memory that replaces what is held so far, and then gives that back: the
  /// new buffer is allocated before the old one is freed.
  [[nodiscard]] IoResult<void> replace(std::size_t bytes) {
    if (auto charged = budget_.charge(bytes); !charged) return charged;
    budget_.release(std::exchange(bytes_, bytes));
    return {};
  }
  /// Leaves the charge in place: the memory went to a record that outlives this scope.
  void keep() { bytes_ = 0; }

 private:
  MemoryBudget& budget_;
  std::size_t bytes_ = 0;
};

// ---------------------------------------------------------------------------------------------------
// Streams

/// A byte sink. Derived classes provide the window to write into and drain it when it is full.
class Writer {
 public:
  virtual ~Writer() = default;

  /// Appends all of `bytes`, or fails with the sink's error (bytes before the failure stay written).
  [[nodiscard]] IoResult<void> write(const void* bytes, std::size_t size) {
    if (static_cast<std::size_t>(end_ - pos_) >= size) {
      if (size != 0) std::memcpy(pos_, bytes, size);
      pos_ += size;
      return {};
    }
    return write_slow(static_cast<const std::uint8_t*>(bytes), size);
  }
  /// Hands on every buffered byte.
  virtual IoResult<void> flush() { return {}; }
  /// What the records written here will hold in memory when they are read back.
  MemoryBudget& budget() { return budget_; }

 protected:
  std::uint8_t* pos_ = nullptr;
  std::uint8_t* end_ = nullptr;
  /// Called when the window is full: drain it and provide a new, non-empty one. `wanted` is how
  /// many bytes the pending write still has (a hint).
  [[nodiscard]] virtual IoResult<void> overflow(std::size_t wanted) = 0;

 private:
  MemoryBudget budget_{MemoryBudget::Use::Writing};
  [[nodiscard]] IoResult<void> write_slow(const std::uint8_t* bytes, std::size_t size);
};

/// Writes into a growing in-memory byte vector.
class VectorWriter final : public Writer {
 public:
  VectorWriter() = default;
  VectorWriter(const VectorWriter&) = delete;
  VectorWriter& operator=(const VectorWriter&) = delete;
  /// The bytes written so far.
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size()}; }
  std::size_t size() const { return buffer_.empty() ? 0 : static_cast<std::size_t>(pos_ - buffer_.data()); }
  /// The bytes written, leaving the writer empty.
  std::vector<std::uint8_t> take();

 private:
  std::vector<std::uint8_t> buffer_;
  [[nodiscard]] IoResult<void> overflow(std::size_t wanted) override;
};

/// A writer over a stream with write-all semantics (for instance a compressor): bytes are gathered
/// in a buffer and handed on in large pieces. Call `flush` after the last record.
class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::size_t buffer_size = 64 * 1024);
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;
  [[nodiscard]] IoResult<void> flush() override;

 protected:
  /// Writes all of `bytes` to the stream, or fails.
  [[nodiscard]] virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_;
  [[nodiscard]] IoResult<void> overflow(std::size_t wanted) override;
};

/// A byte source. Derived classes provide the window of available bytes and refill it. Readers
/// consume only the bytes of their record: whatever else is in the window stays for the caller.
class Reader {
 public:
  virtual ~Reader() = default;

  /// What the records read from here hold in memory.
  MemoryBudget& budget() { return budget_; }

  /// Exactly `size` bytes, or "Unexpected length of input" when the input ends first.
  [[nodiscard, gnu::always_inline]] IoResult<void> read_exact(void* out, std::size_t size) {
    if (static_cast<std::size_t>(end_ - pos_) >= size) {
      if (size != 0) std::memcpy(out, pos_, size);
      pos_ += size;
      return {};
    }
    return read_exact_slow(static_cast<std::uint8_t*>(out), size);
  }
  /// Up to `size` bytes (at least one when `size` > 0); zero only at the end of input.
  [[nodiscard]] IoResult<std::size_t> read_some(void* out, std::size_t size);

 protected:
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  /// Called when the window is empty: provide more bytes, or leave it empty at the end of input
  /// (failing with `UnexpectedEof` means the same). Any other failure reaches the caller unchanged.
  [[nodiscard]] virtual IoResult<void> underflow() = 0;

 private:
  MemoryBudget budget_{MemoryBudget::Use::Reading};
  [[nodiscard]] IoResult<void> read_exact_slow(std::uint8_t* out, std::size_t size);
};

/// Reads from bytes in memory.
class SpanReader final : public Reader {
 public:
  explicit SpanReader(std::span<const std::uint8_t> bytes) : begin_(bytes.data()) {
    pos_ = bytes.data();
    end_ = bytes.data() + bytes.size();
  }
  /// A reader must not outlive its bytes.
  explicit SpanReader(std::vector<std::uint8_t>&&) = delete;
  /// How many bytes have been consumed.
  std::size_t position() const { return static_cast<std::size_t>(pos_ - begin_); }

 private:
  const std::uint8_t* begin_;
  IoResult<void> underflow() override { return {}; }
};

/// A reader over a pull stream (for instance a decompressor), buffered. Bytes pulled beyond the
/// record stay in the buffer for the next read from the same reader.
class PullReader : public Reader {
 public:
  explicit PullReader(std::size_t buffer_size = 64 * 1024);
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

 protected:
  /// Fills the start of `into` with at least one byte and returns how many; zero at end of input.
  [[nodiscard]] virtual IoResult<std::size_t> pull(std::span<std::uint8_t> into) = 0;

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t buffer_size_;
  [[nodiscard]] IoResult<void> underflow() override;
};

/// What a heap block of `size` bytes takes from the allocator: its size rounded up to the 16-byte
/// granule with the allocator's own 8-byte header, and at least 32 bytes. Budgets count blocks, not
/// the bytes asked for, so that many small allocations are counted at their real cost.
constexpr std::size_t heap_block(std::size_t size) {
  return std::max<std::size_t>(32, (size + 8 + 15) / 16 * 16);
}

}  // namespace zodorov

ZV_DECLARE_TEXT(IoError);  // the message, or the kind's description when there is none
