// A list of small trivially copyable values for records that a module holds by the million: the
// usual short list lives inside the record in the room a heap pointer would take, and only a longer
// one goes to the heap. It is 16 bytes where `std::vector` is 24 and a `small_vector` with the same
// inline room 32, and it keeps value semantics: a copy is a deep copy, equality compares elements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace zodorov {

template <class T>
class CompactList {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(T*) && alignof(T) <= alignof(T*));

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  /// How many elements fit without a heap buffer.
  static constexpr std::size_t inline_capacity = sizeof(T*) / sizeof(T);

  CompactList() noexcept = default;
  CompactList(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  CompactList(const CompactList& other) { assign(other.begin(), other.end()); }
  CompactList(CompactList&& other) noexcept
      : size_(other.size_), capacity_(other.capacity_), storage_(other.storage_) {
    other.size_ = 0;
    other.capacity_ = inline_capacity;
  }
  CompactList& operator=(const CompactList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    if (this != &other) {
      release();
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, static_cast<std::uint32_t>(inline_capacity));
      storage_ = other.storage_;
    }
    return *this;
  }
  ~CompactList() { release(); }

  T* data() noexcept { return on_heap() ? storage_.heap : storage_.items; }
  const T* data() const noexcept { return on_heap() ? storage_.heap : storage_.items; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& back() noexcept { return data()[size_ - 1]; }
  const T& back() const noexcept { return data()[size_ - 1]; }

  void clear() noexcept { size_ = 0; }
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    T* grown = static_cast<T*>(::operator new(capacity * sizeof(T)));
    if (size_ != 0) std::memcpy(grown, data(), size_ * sizeof(T));
    release();
    storage_.heap = grown;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }
  void push_back(const T& item) { emplace_back(item); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    // Built before growing: the arguments may name an element of this list.
    const T item(std::forward<Args>(args)...);
    if (size_ == capacity_) reserve(std::max<std::size_t>(2 * std::size_t{capacity_}, inline_capacity + 1));
    T* slot = data() + size_;
    std::memcpy(static_cast<void*>(slot), &item, sizeof(T));
    ++size_;
    return *slot;
  }

  friend bool operator==(const CompactList& a, const CompactList& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const noexcept { return capacity_ > inline_capacity; }
  void release() noexcept {
    if (on_heap()) ::operator delete(storage_.heap);
    capacity_ = inline_capacity;
  }
  void assign(const T* first, const T* last) {
    clear();
    reserve(static_cast<std::size_t>(last - first));
    if (first != last) std::memcpy(data(), first, static_cast<std::size_t>(last - first) * sizeof(T));
    size_ = static_cast<std::uint32_t>(last - first);
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = inline_capacity;  // above `inline_capacity` only when on the heap
  union Storage {
    T items[inline_capacity];
    T* heap;
  } storage_{};
};

}  // namespace zodorov
