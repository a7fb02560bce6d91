// A directed graph whose nodes are identified by their own value (a block label, say) rather than by
// an index handed out on insertion. Nodes and edges keep their insertion order, and there is at most
// one edge per ordered pair of nodes: adding it again replaces its weight. The control-flow graph of a
// function is one of these.
//
// Adjacency lists are threaded through the edge array itself (each node knows its first and last
// outgoing edge, each edge the next one from the same node), so a graph created with its final
// capacity never allocates while it is built.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zodorov {

template <class N, class E, class Hash = std::hash<N>>
class DiGraphMap {
 public:
  struct Edge {
    N from;
    N to;
    E weight;
    friend bool operator==(const Edge&, const Edge&) = default;
  };

  DiGraphMap() = default;
  /// Room for `nodes` nodes and `edges` edges.
  DiGraphMap(std::size_t nodes, std::size_t edges) { reserve(nodes, edges); }

  void reserve(std::size_t nodes, std::size_t edges) {
    nodes_.reserve(nodes);
    slots_.reserve(nodes);
    index_.reserve(nodes);
    edges_.reserve(edges);
    links_.reserve(edges);
  }

  /// Adds `node` unless it is already present.
  void add_node(const N& node) { slot_of(node); }

  /// Adds the edge `from` -> `to` with `weight`, adding missing endpoints as nodes. When the edge
  /// exists already its weight is replaced and the old weight returned; its position is kept.
  std::optional<E> add_edge(const N& from, const N& to, E weight) {
    const std::uint32_t source = slot_of(from);
    slot_of(to);
    if (const std::uint32_t existing = find_edge(source, to); existing != kNone) {
      return std::exchange(edges_[existing].weight, std::move(weight));
    }
    const auto id = checked_index(edges_.size());
    edges_.push_back(Edge{from, to, std::move(weight)});
    links_.push_back(kNone);
    auto& slot = slots_[source];
    if (slot.last_out == kNone)
      slot.first_out = id;
    else
      links_[slot.last_out] = id;
    slot.last_out = id;
    return std::nullopt;
  }

  bool contains_node(const N& node) const { return index_.contains(node); }
  bool contains_edge(const N& from, const N& to) const { return edge_weight(from, to) != nullptr; }
  /// The weight of the edge `from` -> `to`, or null when there is no such edge.
  const E* edge_weight(const N& from, const N& to) const {
    auto found = index_.find(from);
    if (found == index_.end()) return nullptr;
    const std::uint32_t id = find_edge(found->second, to);
    return id == kNone ? nullptr : &edges_[id].weight;
  }

  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  std::size_t node_capacity() const { return nodes_.capacity(); }
  std::size_t edge_capacity() const { return edges_.capacity(); }

  /// The nodes in insertion order.
  std::span<const N> nodes() const { return nodes_; }
  /// The edges in insertion order.
  std::span<const Edge> edges() const { return edges_; }

  /// The edges leaving one node, in insertion order.
  class Outgoing {
   public:
    class iterator {
     public:
      using value_type = Edge;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      const Edge& operator*() const { return graph_->edges_[id_]; }
      const Edge* operator->() const { return &**this; }
      iterator& operator++() {
        id_ = graph_->links_[id_];
        return *this;
      }
      iterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.id_ == b.id_; }

     private:
      friend class Outgoing;
      iterator(const DiGraphMap* graph, std::uint32_t id) : graph_(graph), id_(id) {}
      const DiGraphMap* graph_ = nullptr;
      std::uint32_t id_ = kNone;
    };
    iterator begin() const { return {graph_, first_}; }
    iterator end() const { return {graph_, kNone}; }

   private:
    friend class DiGraphMap;
    Outgoing(const DiGraphMap* graph, std::uint32_t first) : graph_(graph), first_(first) {}
    const DiGraphMap* graph_;
    std::uint32_t first_;
  };
  /// The edges leaving `node` (none when it is not a node).
  Outgoing outgoing(const N& node) const {
    auto found = index_.find(node);
    return Outgoing(this, found == index_.end() ? kNone : slots_[found->second].first_out);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t first_out = kNone;
    std::uint32_t last_out = kNone;
  };

  static std::uint32_t checked_index(std::size_t size) {
    if (size >= kNone) throw std::length_error("DiGraphMap: too many nodes or edges");
    return static_cast<std::uint32_t>(size);
  }

  std::uint32_t slot_of(const N& node) {
    if (auto found = index_.find(node); found != index_.end()) return found->second;
    const auto id = checked_index(nodes_.size());
    index_.emplace(node, id);
    nodes_.push_back(node);
    slots_.emplace_back();
    return id;
  }

  // A walk of one node's outgoing list: out-degrees of control-flow graphs are at most two.
  std::uint32_t find_edge(std::uint32_t source, const N& to) const {
    for (std::uint32_t id = slots_[source].first_out; id != kNone; id = links_[id])
      if (edges_[id].to == to) return id;
    return kNone;
  }

  std::vector<N> nodes_;
  std::vector<Slot> slots_;  // parallel to nodes_
  std::unordered_map<N, std::uint32_t, Hash> index_;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> links_;  // parallel to edges_: the next edge from the same node
};

}  // namespace zodorov
