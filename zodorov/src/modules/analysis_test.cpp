// Destination maps, control-flow graphs and the analysis record.
#include "zodorov/src/modules/analysis.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zodorov/src/modules/ir_testing.hpp"

namespace zodorov {
namespace {

using namespace zodorov::testing;

TEST(DeriveDestMap, MapsEachResultToItsBlockAndIndex) {
  auto f =
      make_function("f", {0},
                    {block(0, {add(1, reg(0), reg(0)), call(reg(0), {}), add(2, reg(1), reg(1))}, jump(4)),
                     block(4, {add(3, reg(2), reg(2))}, ret(reg(3)))});
  EXPECT_EQ(f.derive_dest_map(),
            (DestMap{{Name{1}, {Label{0}, 0}}, {Name{2}, {Label{0}, 2}}, {Name{3}, {Label{4}, 0}}}));

  // Out of order and defined twice (nothing verified): ordered by name, the later definition kept.
  auto g = make_function("g", {},
                         {block(0, {add(5, i32(1), i32(1)), add(2, i32(1), i32(1))}, jump(1)),
                          block(1, {add(5, i32(1), i32(1))}, ret())});
  EXPECT_EQ(g.derive_dest_map(), (DestMap{{Name{2}, {Label{0}, 1}}, {Name{5}, {Label{1}, 0}}}));
}

std::vector<FunctionFlow::Edge> edges_of(const FunctionFlow& flow) {
  return {flow.edges().begin(), flow.edges().end()};
}

TEST(DeriveFunctionFlow, OnlyTheTrueEdgeOfABranchCarriesTheCondition) {
  // block_0 branches to 1 and 2, block_1 jumps to 2, block_2 returns.
  auto f = make_function("f", {0},
                         {block(0, {}, branch(reg(0), 1, 2)), block(1, {}, jump(2)), block(2, {}, ret())});
  const auto flow = f.derive_function_flow();
  EXPECT_EQ(std::vector<Label>(flow.nodes().begin(), flow.nodes().end()),
            (std::vector<Label>{Label{0}, Label{1}, Label{2}}));
  EXPECT_EQ(edges_of(flow), (std::vector<FunctionFlow::Edge>{{Label{0}, Label{1}, reg(0)},
                                                             {Label{0}, Label{2}, std::nullopt},
                                                             {Label{1}, Label{2}, std::nullopt}}));
  EXPECT_GE(flow.edge_capacity(), 9u);

  // Both targets the same block: one edge, its weight replaced by the false edge's; a loop back to
  // the entry and a trap add their own edge and none.
  auto g = make_function(
      "g", {0},
      {block(0, {}, branch(reg(0), 1, 1)), block(1, {}, branch(i32(1), 0, 2)), block(2, {}, trap())});
  EXPECT_EQ(edges_of(g.derive_function_flow()),
            (std::vector<FunctionFlow::Edge>{{Label{0}, Label{1}, std::nullopt},
                                             {Label{1}, Label{0}, i32(1)},
                                             {Label{1}, Label{2}, std::nullopt}}));
}

TEST(Analyze, SharesTheFunctionWithItsFlowAndDefinitions) {
  auto f = std::make_shared<const Function>(make_function(
      "f", {0}, {block(0, {add(1, reg(0), reg(0))}, branch(reg(1), 1, 0)), block(1, {}, ret())}));
  auto analysis = Function::analyze(f);
  EXPECT_EQ(analysis.function, f);
  EXPECT_EQ(f.use_count(), 2);
  EXPECT_EQ(analysis.dest_map, f->derive_dest_map());
  EXPECT_EQ(edges_of(analysis.flow_graph), edges_of(f->derive_function_flow()));
  EXPECT_EQ(analysis.flow_graph.node_count(), 2u);
}

}  // namespace
}  // namespace zodorov
