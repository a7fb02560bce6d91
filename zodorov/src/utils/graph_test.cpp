// The value-keyed directed graph: insertion order, one edge per ordered pair, and lookups.
#include "zodorov/src/utils/graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zodorov {
namespace {

using Graph = DiGraphMap<int, std::string>;

// Lists each outgoing edge as to:weight in the graph's own list order; a node that is absent
// yields an empty list, since outgoing gives an empty range for it.
std::vector<std::string> walk(const Graph& graph, int node) {
  std::vector<std::string> seen;
  for (const auto& edge : graph.outgoing(node)) seen.push_back(std::to_string(edge.to) + ":" + edge.weight);
  return seen;
}

TEST(DiGraphMap, KeepsInsertionOrderAndOneEdgePerPair) {
  // Room for 4 nodes and 8 edges, so none of the additions below grows the vectors.
  Graph graph(4, 8);
  graph.add_node(30);
  graph.add_node(10);
  graph.add_node(30);  // already there
  EXPECT_EQ(graph.add_edge(30, 10, "a"), std::nullopt);
  EXPECT_EQ(graph.add_edge(10, 20, "b"), std::nullopt);  // 20 joins as a node
  EXPECT_EQ(graph.add_edge(30, 30, "c"), std::nullopt);
  EXPECT_EQ(graph.add_edge(30, 20, "d"), std::nullopt);
  // Adding 30>10 again returns the old weight and keeps the edge first in both edges() and the
  // walk from 30.
  EXPECT_EQ(graph.add_edge(30, 10, "e"), "a");  // replaced in place

  EXPECT_EQ(std::vector<int>(graph.nodes().begin(), graph.nodes().end()), (std::vector<int>{30, 10, 20}));
  std::vector<std::string> edges;
  for (const auto& edge : graph.edges())
    edges.push_back(std::to_string(edge.from) + ">" + std::to_string(edge.to) + ":" + edge.weight);
  EXPECT_EQ(edges, (std::vector<std::string>{"30>10:e", "10>20:b", "30>30:c", "30>20:d"}));
  // The edges from 30 keep their insertion order even though 10>20 was added between them.
  EXPECT_EQ(walk(graph, 30), (std::vector<std::string>{"10:e", "30:c", "20:d"}));
  EXPECT_EQ(walk(graph, 20), std::vector<std::string>{});
  EXPECT_EQ(walk(graph, 99), std::vector<std::string>{});

  EXPECT_EQ(*graph.edge_weight(10, 20), "b");
  EXPECT_EQ(graph.edge_weight(20, 10), nullptr);  // edges have a direction
  EXPECT_EQ(graph.edge_weight(99, 10), nullptr);
  EXPECT_TRUE(graph.contains_edge(30, 30));
  EXPECT_FALSE(graph.contains_node(99));
  // The replaced edge was not counted twice: four pairs, four edges.
  EXPECT_EQ(graph.edge_count(), 4u);
  EXPECT_EQ(graph.node_count(), 3u);
}

}  // namespace
}  // namespace zodorov
