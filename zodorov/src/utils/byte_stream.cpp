/*
 * Implements the byte streams: a writer copies into its window and calls `overflow` to drain or
 * grow it, and a reader copies out of its window and calls `underflow` to refill it.
 * `VectorWriter` grows its vector, `StreamWriter` hands gathered bytes to `write_all` when full or
 * flushed, and `PullReader` refills from `pull`. The error texts also live here.
 */
#include "zodorov/src/utils/byte_stream.hpp"

#include <fmt/format.h>

#include "zodorov/src/utils/try.hpp"

namespace zodorov {

IoError unexpected_length() { return IoError::invalid_data("Unexpected length of input"); }

fmt::appender write_text(fmt::appender out, const IoError& error) {
  // A message, when present, replaces the kind's description.
  if (!error.message.empty()) return fmt::format_to(out, "{}", error.message);
  switch (error.kind) {
    case IoError::Kind::InvalidData:
      return fmt::format_to(out, "invalid data");
    case IoError::Kind::UnexpectedEof:
      return fmt::format_to(out, "unexpected end of file");
    case IoError::Kind::Other:
      break;
  }
  return fmt::format_to(out, "other error");
}

// ---------------------------------------------------------------------------------------------------
// Streams

IoResult<void> Writer::write_slow(const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    // The window is refilled only when full; since `overflow` must leave it non-empty, each pass
    // copies at least one byte.
    if (pos_ == end_) ZV_TRY(overflow(size));
    std::size_t chunk = std::min(size, static_cast<std::size_t>(end_ - pos_));
    std::memcpy(pos_, bytes, chunk);
    pos_ += chunk;
    bytes += chunk;
    size -= chunk;
  }
  return {};
}

IoResult<void> VectorWriter::overflow(std::size_t wanted) {
  std::size_t used = size();
  // Grows to at least double, with a floor of 256: a full 256-byte buffer asked for 10 more
  // becomes max(266, 512, 256) = 512 bytes.
  buffer_.resize(std::max({used + wanted, buffer_.size() * 2, std::size_t{256}}));
  pos_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
  return {};
}

std::vector<std::uint8_t> VectorWriter::take() {
  // Drops the unused tail. After the exchange `buffer_` is empty, so `size()` reads 0 and the next
  // write calls `overflow` again.
  buffer_.resize(size());
  pos_ = end_ = nullptr;
  return std::exchange(buffer_, {});
}

StreamWriter::StreamWriter(std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size)), buffer_size_(buffer_size) {
  pos_ = buffer_.get();
  end_ = buffer_.get() + buffer_size_;
}

IoResult<void> StreamWriter::flush() {
  std::span<const std::uint8_t> pending(buffer_.get(), pos_);
  pos_ = buffer_.get();  // what was handed on is gone, whether or not the stream took it
  if (pending.empty()) return {};
  return write_all(pending);
}

IoResult<void> StreamWriter::overflow(std::size_t) { return flush(); }

IoResult<void> Reader::read_exact_slow(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    ZV_TRY_ASSIGN(std::size_t got, read_some(out, size));
    // A zero count means the input ended inside the request, which is reported as invalid data
    // rather than as end of file.
    if (got == 0) return std::unexpected(unexpected_length());
    out += got;
    size -= got;
  }
  return {};
}

IoResult<std::size_t> Reader::read_some(void* out, std::size_t size) {
  if (size == 0) return 0;
  if (pos_ == end_) {
    // A stream that reports its end as an error has simply ended: the reader words that itself.
    if (auto filled = underflow(); !filled) {
      if (filled.error().kind != IoError::Kind::UnexpectedEof)
        return std::unexpected(std::move(filled).error());
      // Treats the window as empty, so the chunk below is zero and the caller sees end of input.
      pos_ = end_;
    }
  }
  std::size_t chunk = std::min(size, static_cast<std::size_t>(end_ - pos_));
  if (chunk != 0) std::memcpy(out, pos_, chunk);
  pos_ += chunk;
  return chunk;
}

IoError MemoryBudget::over_limit() const {
  if (use_ == Use::Writing)
    return IoError::invalid_data(
        fmt::format("Loading these records would exceed the memory budget of {} bytes", limit_));
  return IoError::invalid_data(fmt::format("Decoded records exceed the memory budget of {} bytes", limit_));
}

PullReader::PullReader(std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size)), buffer_size_(buffer_size) {
  pos_ = end_ = buffer_.get();
}

IoResult<void> PullReader::underflow() {
  ZV_TRY_ASSIGN(std::size_t got, pull({buffer_.get(), buffer_size_}));
  pos_ = buffer_.get();
  // Clamped so a `pull` reporting more than the buffer holds cannot widen the window past it.
  end_ = buffer_.get() + std::min(got, buffer_size_);
  return {};
}

}  // namespace zodorov
