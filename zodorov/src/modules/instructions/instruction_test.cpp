// The operations shared by all instructions, over one instruction of every layout.
#include "zodorov/src/modules/instructions/instruction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/ir_testing.hpp"

namespace zodorov {
namespace {

using testing::i32;
using testing::reg;
// The operations never look types up, so bare identifiers serve.
Typeref t(std::uint8_t n) { return testing::ty(n); }
// An undef operand carries its own type, so this is the operand kind that remap_types has to
// rewrite.
Operand undef(std::uint8_t n) { return Undef{t(n)}; }

// One instruction paired with what the shared operations must report for it: the dest, the dest
// type, the operands in order and the record's type fields in field order.
struct Expectation {
  ZoDorov inst;
  // Empty for records that define no value.
  std::optional<Name> dest;
  std::optional<Typeref> ty;
  std::vector<Operand> operands;
  // Only the record's own type fields count here: IRem's constant i32(3) adds nothing to this
  // list.
  std::vector<Typeref> types;
};

// One record per layout, with Invoke both with and without a result. Store, assume and a
// result-less invoke report neither a dest nor a type. Getelementptr lists both t(1) and its in_ty
// t(2) among its types but reports only t(1) as its dest type, and its base precedes the indices
// among its operands. Phi yields its values but not its labels.
std::vector<Expectation> one_of_each_layout() {
  return {
      {IAdd{Name{2}, t(1), reg(0), reg(1), OverflowSignednessPolicy::USat},
       Name{2},
       t(1),
       {reg(0), reg(1)},
       {t(1)}},
      {IRem{Name{2}, t(1), reg(0), i32(3), IntegerSignedness::Signed},
       Name{2},
       t(1),
       {reg(0), i32(3)},
       {t(1)}},
      {FCmp{Name{2}, t(1), reg(0), reg(1), FCmpVariant::Ord}, Name{2}, t(1), {reg(0), reg(1)}, {t(1)}},
      {IXor{Name{2}, t(1), reg(0), reg(1)}, Name{2}, t(1), {reg(0), reg(1)}, {t(1)}},
      {FNeg{Name{1}, t(1), reg(0)}, Name{1}, t(1), {reg(0)}, {t(1)}},
      {MLoad{Name{1}, t(1), reg(0), 4, MemoryOrdering::Acq, true}, Name{1}, t(1), {reg(0)}, {t(1)}},
      {MStore{reg(0), reg(1), std::nullopt, std::nullopt, false},
       std::nullopt,
       std::nullopt,
       {reg(0), reg(1)},
       {}},
      {MAlloca{Name{1}, t(1), reg(0), std::nullopt}, Name{1}, t(1), {reg(0)}, {t(1)}},
      {MGetElementPtr{Name{3}, t(1), t(2), reg(0), {i32(0), reg(1)}},
       Name{3},
       t(1),
       {reg(0), i32(0), reg(1)},
       {t(1), t(2)}},
      {Invoke{reg(0), {reg(1), reg(2)}, Name{4}, t(1), CallingConvention(CallingConventionKind::FastC)},
       Name{4},
       t(1),
       {reg(0), reg(1), reg(2)},
       {t(1)}},
      {Invoke{reg(0), {}, std::nullopt, std::nullopt, std::nullopt},
       std::nullopt,
       std::nullopt,
       {reg(0)},
       {}},
      {Phi{Name{5}, t(1), {{reg(1), Label{0}}, {reg(2), Label{1}}, {i32(7), Label{2}}}},
       Name{5},
       t(1),
       {reg(1), reg(2), i32(7)},
       {t(1)}},
      {Select{Name{3}, reg(0), reg(1), reg(2), t(1)}, Name{3}, t(1), {reg(0), reg(1), reg(2)}, {t(1)}},
      {Cast{Name{1}, t(1), reg(0), CastVariant::Bitcast}, Name{1}, t(1), {reg(0)}, {t(1)}},
      {InsertValue{Name{2}, t(1), reg(0), reg(1), {1, 2}}, Name{2}, t(1), {reg(0), reg(1)}, {t(1)}},
      {ExtractValue{Name{2}, t(1), reg(0), {1}}, Name{2}, t(1), {reg(0)}, {t(1)}},
      {MetaAssume{reg(0)}, std::nullopt, std::nullopt, {reg(0)}, {}},
      {MetaIsDef{Name{1}, t(1), reg(0)}, Name{1}, t(1), {reg(0)}, {t(1)}},
      {MetaProb{Name{2}, t(1), {MetaProbVariant::Variance, reg(1)}}, Name{2}, t(1), {reg(1)}, {t(1)}},
      {MetaAnalysisStat{Name{1}, t(1), ExecutionCount{}}, Name{1}, t(1), {}, {t(1)}},
      {MetaForall{Name{1}, t(1)}, Name{1}, t(1), {}, {t(1)}},
  };
}

TEST(Instruction, DestinationOperandsAndTypesOfEveryLayout) {
  for (auto& [inst, dest, ty, expected_operands, types] : one_of_each_layout()) {
    // Failures inside the loop carry the instruction's debug form, which names the layout that
    // broke.
    SCOPED_TRACE(debug_string(inst));
    EXPECT_EQ(destination(inst), dest);
    EXPECT_EQ(destination_type(inst), ty);
    std::vector<Operand> seen;
    // operands returns pointers into inst; copying out the values lets them be compared with the
    // expected list.
    for (const Operand* operand : operands(inst)) seen.push_back(*operand);
    EXPECT_EQ(seen, expected_operands);
    const auto referenced = referenced_types(inst);
    EXPECT_EQ(std::vector<Typeref>(referenced.begin(), referenced.end()), types);
    // The writable list must walk the same operands, so at the least its length must match.
    EXPECT_EQ(operands_mut(inst).size(), expected_operands.size());
  }
}

TEST(Instruction, OperandsMutWritesThroughInOrder) {
  ZoDorov inst = MGetElementPtr{Name{3}, t(1), t(2), reg(0), {reg(1), reg(2)}};
  std::uint32_t next = 10;
  // Numbering in order from 10 must give base 10 and indices 11 and 12. This shows the pointers
  // reach the record inside the variant and follow field order.
  for (Operand* operand : operands_mut(inst)) *operand = reg(next++);
  const auto& gep = std::get<MGetElementPtr>(inst);
  EXPECT_EQ(gep.base, reg(10));
  EXPECT_EQ(gep.indices, (OperandList{reg(11), reg(12)}));
}

// Remapping must rewrite type fields and the types inside undef operands, and leave registers,
// constants, names, labels and all other fields alone.
TEST(Instruction, RemapRewritesTypeFieldsAndUndefOperandsButNotWildcardsOrUnmapped) {
  // Only t(1), t(2) and t(3) are mapped; t(9) is absent, so undef(9) must keep its type.
  const IdMap map = {{t(1), t(101)}, {t(2), t(102)}, {t(3), t(103)}};
  // A wildcard type stays as it is, both as a type field and inside an undef.
  const Typeref wildcard = Typeref::wildcard(0);
  struct Case {
    ZoDorov before;
    ZoDorov after;
  };
  const Case cases[] = {
      {IAdd{Name{2}, t(1), reg(0), undef(1), OverflowSignednessPolicy::Wrap},
       IAdd{Name{2}, t(101), reg(0), undef(101), OverflowSignednessPolicy::Wrap}},
      {IAdd{Name{2}, wildcard, undef(9), Undef{wildcard}, OverflowSignednessPolicy::Wrap},
       IAdd{Name{2}, wildcard, undef(9), Undef{wildcard}, OverflowSignednessPolicy::Wrap}},
      {MGetElementPtr{Name{3}, t(1), t(2), undef(3), {i32(0), undef(2)}},
       MGetElementPtr{Name{3}, t(101), t(102), undef(103), {i32(0), undef(102)}}},
      {Invoke{undef(1), {undef(2)}, Name{1}, t(3), std::nullopt},
       Invoke{undef(101), {undef(102)}, Name{1}, t(103), std::nullopt}},
      {Phi{Name{1}, t(1), {{undef(2), Label{0}}, {reg(0), Label{1}}}},
       Phi{Name{1}, t(101), {{undef(102), Label{0}}, {reg(0), Label{1}}}}},
      {Select{Name{3}, undef(1), undef(2), undef(3), t(1)},
       Select{Name{3}, undef(101), undef(102), undef(103), t(101)}},
      {MStore{undef(1), undef(2), 8, std::nullopt, true},
       MStore{undef(101), undef(102), 8, std::nullopt, true}},
      {MetaProb{Name{2}, t(1), {MetaProbVariant::ExpectedValue, undef(2)}},
       MetaProb{Name{2}, t(101), {MetaProbVariant::ExpectedValue, undef(102)}}},
      {MetaAssert{undef(3)}, MetaAssert{undef(103)}},
  };
  for (const auto& c : cases) {
    // remap_types edits in place, so a copy is remapped and then compared with the expected
    // record.
    ZoDorov inst = c.before;
    remap_types(inst, map);
    EXPECT_EQ(inst, c.after) << debug_string(c.before);
  }
}

TEST(Instruction, EqualityComparesEveryField) {
  const MLoad load{Name{1}, t(1), reg(0), 4, MemoryOrdering::Acq, false};
  EXPECT_EQ(load, load);
  // Changing one field at a time, first the volatile flag and then the optional ordering, must
  // each break equality.
  auto differs = load;
  differs.is_volatile = true;
  EXPECT_NE(load, differs);
  differs = load;
  differs.ordering = std::nullopt;
  EXPECT_NE(load, differs);
  // Same fields, different opcode.
  EXPECT_NE(ZoDorov(IAnd{Name{1}, t(1), reg(0), reg(0)}), ZoDorov(IOr{Name{1}, t(1), reg(0), reg(0)}));
}

TEST(Instruction, DebugForm) {
  // The expected type text is built from t(1)'s own id, so these strings do not depend on which id
  // the test helper hands out.
  const std::string ty = "Typeref(" + t(1).id.to_string() + ")";
  // The callee's id is parsed from a fixed string and must print back unchanged inside
  // External(...).
  const Uuid callee = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Case {
    ZoDorov inst;
    std::string text;
  };
  // Optional fields print as None or Some(...), lists print in brackets and labels print as
  // block_N. Each record prints its variant name around its struct form. ARITHMETIC_INT alone
  // prints as ARITHMETIC | ARITHMETIC_INT because its bits 0xC0 contain ARITHMETIC's 0x40.
  const Case cases[] = {
      {MetaAssert{reg(0)}, "MetaAssert(MetaAssert { condition: Reg(%0) })"},
      {IAdd{Name{2}, t(1), reg(0), i32(-7), OverflowSignednessPolicy::STrap},
       "IAdd(IAdd { dest: %2, ty: " + ty +
           ", lhs: Reg(%0), rhs: Imm(Int(IConst { ty: IType { num_bits: 32 }, value: -7 })), variant: STrap "
           "})"},
      {MStore{undef(1), reg(1), std::nullopt, MemoryOrdering::SeqCst, true},
       "MStore(MStore { addr: Undef(" + ty +
           "), value: Reg(%1), alignement: None, ordering: Some(SeqCst), volatile: true })"},
      {Invoke{AnyConst{FunctionPointer{ExternalFunctionPointer{callee}}},
              {},
              std::nullopt,
              std::nullopt,
              CallingConvention::numbered(7)},
       "Invoke(Invoke { function: Imm(FuncPtr(External(67e55044-10b1-426f-9247-bb680e5fe0c8))), args: [], "
       "dest: "
       "None, ty: None, cconv: Some(Numbered(7)) })"},
      {Phi{Name{5}, t(1), {{reg(1), Label{0}}, {reg(2), Label{3}}}},
       "Phi(Phi { dest: %5, ty: " + ty + ", values: [(Reg(%1), block_0), (Reg(%2), block_3)] })"},
      {ExtractValue{Name{2}, t(1), reg(0), {1, 0}},
       "ExtractValue(ExtractValue { dest: %2, ty: " + ty + ", aggregate: Reg(%0), indices: [1, 0] })"},
      {MetaProb{Name{2}, t(1), {MetaProbVariant::Probability, reg(1)}},
       "MetaProb(MetaProb { dest: %2, ty: " + ty + ", operand: Probability(Reg(%1)) })"},
      {MetaAnalysisStat{Name{1}, t(1), InstructionFlags::ARITHMETIC_INT},
       "MetaAnalysisStat(MetaAnalysisStat { dest: %1, ty: " + ty +
           ", statistic: InstructionCount(InstructionFlags(ARITHMETIC | ARITHMETIC_INT)) })"},
      {MetaAnalysisStat{Name{1}, t(1), ExecutionCount{}},
       "MetaAnalysisStat(MetaAnalysisStat { dest: %1, ty: " + ty + ", statistic: ExecutionCount })"},
      {MetaAnalysisStat{Name{1}, t(1), TerminationBehavior{ReachAny{{Label{1}, Label{2}}}}},
       "MetaAnalysisStat(MetaAnalysisStat { dest: %1, ty: " + ty +
           ", statistic: TerminationBehavior(ReachAny([block_1, block_2])) })"},
      {MetaAnalysisStat{Name{1}, t(1), TerminationBehavior{FunctionExit{}}},
       "MetaAnalysisStat(MetaAnalysisStat { dest: %1, ty: " + ty +
           ", statistic: TerminationBehavior(FunctionExit) })"},
  };
  // The whole text is compared, so any change to field names or field order in the debug form
  // shows up here.
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.inst), c.text);
}

}  // namespace
}  // namespace zodorov
