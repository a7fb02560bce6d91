// Load-time registration lists: process-wide lists of constant records, each added by the
// constructor of a static `Registration` while the library is loaded, before any caller can reach
// the engine. Nothing adds records later and nothing removes them, so readers walk a list without
// locking. The extensions, the derivation strategies and the binding's configuration-record
// loaders are each one such list, in registration order.
//
// The library is linked whole into its programs (see cmake/zavora.cmake), so the linker keeps the
// objects whose only job is to register.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

namespace vozivo {

template <class Record>
class LoadTimeRegistry {
  struct Node {
    Record record;
    const Node* next = nullptr;
  };

 public:
  /// Adds its record to the list; declare one at namespace scope per record.
  class Registration {
   public:
    explicit Registration(Record record) : node_{std::move(record)} {
      if (tail_ == nullptr)
        head_ = &node_;
      else
        tail_->next = &node_;
      tail_ = &node_;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    Node node_;
  };

  class iterator {
   public:
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const Node* node) : node_(node) {}
    const Record& operator*() const { return node_->record; }
    const Record* operator->() const { return &node_->record; }
    iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator, iterator) = default;

   private:
    const Node* node_ = nullptr;
  };

  /// The records in registration order.
  static iterator begin() { return iterator(head_); }
  static iterator end() { return iterator(); }
  /// A range over the records: `for (const auto& record : Registry::records())`.
  struct Records {
    iterator begin() const { return LoadTimeRegistry::begin(); }
    iterator end() const { return LoadTimeRegistry::end(); }
  };
  static Records records() { return {}; }

 private:
  // Constant-initialised, so they are null before any registration runs, whatever the order in
  // which the library's objects are initialised.
  static inline Node* head_ = nullptr;
  static inline Node* tail_ = nullptr;
};

}  // namespace vozivo
