// The display forms of instructions and terminators, spacing quirks included.
#include "zodorov/src/modules/fmt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zodorov/src/modules/terminator.hpp"

namespace zodorov {
namespace {

// The registry is declared before the type members because their initialisers intern into it; if
// the order were swapped, they would run against an unconstructed registry.
class DisplayForm : public ::testing::Test {
 protected:
  TypeRegistry registry;
  Typeref i1 = registry.search_or_insert(PrimaryType{IType{1}});
  Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  Typeref i64 = registry.search_or_insert(PrimaryType{IType{64}});
  Typeref fp64 = registry.search_or_insert(PrimaryType{FType::Fp64});
  Typeref ptr = registry.search_or_insert(PrimaryType{PtrType{}});
  // Prints as "{i32, i64}" wherever it appears, both in headers and in tails.
  Typeref pair = registry.search_or_insert(StructType{{i32, i64}, false});

  static Operand reg(std::uint32_t n) { return Name{n}; }
  // Builds an integer constant of the given width, which displays with its type, e.g. imm(32, -3)
  // as "i32 -3".
  static Operand imm(std::uint32_t bits, long value) { return AnyConst{IConst{IType{bits}, BigInt(value)}}; }
  // Formats through the fixture's registry, so every type named in a case must be one the fixture
  // interned.
  std::string text(const ZoDorov& inst) { return fmt::format("{}", fmt(inst, registry)); }
};

TEST_F(DisplayForm, EveryFamily) {
  // A fixed UUID keeps the unresolved-callee text stable. Internal and external pointers both show
  // it as "<unresolved@...>", and external ones add "external" before it.
  const Uuid callee = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  const Operand internal_callee = AnyConst{FunctionPointer{InternalFunctionPointer{callee}}};
  const Operand external_callee = AnyConst{FunctionPointer{ExternalFunctionPointer{callee}}};
  // Pairs each record with its exact expected text, so a change to a single blank fails the test.
  struct Case {
    ZoDorov inst;
    std::string text;
  };
  const Case cases[] = {
      // A variant suffix is followed by the operand list's own blank: two blanks before the operands.
      {IAdd{Name{2}, i32, reg(0), reg(1), OverflowSignednessPolicy::Wrap}, "%2: i32 = iadd.wrap  %0, %1"},
      {IMul{Name{2}, i32, reg(0), Undef{i32}, OverflowSignednessPolicy::UTrap},
       "%2: i32 = imul.utrap  %0, i32 undef"},
      {IDiv{Name{2}, i32, reg(0), reg(1), IntegerSignedness::Unsigned}, "%2: i32 = idiv.unsigned  %0, %1"},
      {IRem{Name{2}, i32, reg(0), imm(32, -3), IntegerSignedness::Signed},
       "%2: i32 = irem.signed  %0, i32 -3"},
      {ICmp{Name{2}, i1, reg(0), reg(1), ICmpVariant::Slt}, "%2: i1 = icmp.slt  %0, %1"},
      {ISht{Name{2}, i32, reg(0), reg(1), IShiftVariant::Ror}, "%2: i32 = isht.ror  %0, %1"},
      {FCmp{Name{2}, i1, reg(0), reg(1), FCmpVariant::Ord}, "%2: i1 = fcmp.ord  %0, %1"},
      {INeg{Name{1}, i32, reg(0)}, "%1: i32 = ineg %0"},
      {IAnd{Name{2}, i32, reg(0), imm(32, 5)}, "%2: i32 = and %0, i32 5"},
      {IImplies{Name{2}, i1, reg(0), reg(1)}, "%2: i1 = implies %0, %1"},
      {FRem{Name{2}, fp64, reg(0), reg(1)}, "%2: fp64 = frem %0, %1"},
      {FNeg{Name{1}, fp64, reg(0)}, "%1: fp64 = fneg %0"},
      {Select{Name{3}, reg(0), reg(1), reg(2), i32}, "%3: i32 = select %0, %1, %2"},
      {Cast{Name{1}, i64, reg(0), CastVariant::SExt}, "%1: i64 = cast %0"},  // the kind is never shown
      // Memory.
      {MLoad{Name{1}, i32, reg(0), 4, MemoryOrdering::Acq, false},
       "%1: i32 = load %0, atomic acquire, align 4"},
      {MLoad{Name{1}, i32, reg(0), std::nullopt, std::nullopt, true}, "%1: i32 = loadvolatile  %0"},
      {MStore{reg(0), reg(1), std::nullopt, std::nullopt, false}, "store%0, %1"},
      {MStore{reg(0), reg(1), 4, std::nullopt, false}, "store%0, %1, align 4 "},
      {MStore{reg(0), imm(8, 1), 2, MemoryOrdering::SeqCst, true},
       "storevolatile %0, i8 1, atomic seq_cst, align 2 "},
      // Header and tail both show the record's one type, with no blank between mnemonic and type.
      {MAlloca{Name{1}, i32, reg(0), std::nullopt}, "%1: i32 = allocai32 %0"},
      {MAlloca{Name{1}, pair, imm(64, 2), 8}, "%1: {i32, i64} = alloca{i32, i64} i64 2, align 8 "},
      {MGetElementPtr{Name{3}, ptr, pair, reg(0), {imm(64, 0), imm(64, 1)}},
       "%3: ptr = getelementptr {i32, i64},  %0, i64 0, i64 1"},
      // Miscellaneous.
      {Invoke{reg(0), {reg(1), reg(2)}, Name{4}, i32, CallingConvention(CallingConventionKind::FastC)},
       "%4: i32 = invoke fastcc %0, %1, %2"},
      {Invoke{reg(0), {}, std::nullopt, std::nullopt, std::nullopt}, "invoke %0"},
      {Invoke{internal_callee, {imm(32, 1)}, std::nullopt, std::nullopt, CallingConvention::numbered(42)},
       "invoke cc42 ptr <unresolved@67e55044-10b1-426f-9247-bb680e5fe0c8>, i32 1"},
      {Invoke{external_callee, {}, Name{1}, i64, std::nullopt},
       "%1: i64 = invoke ptr external <unresolved@67e55044-10b1-426f-9247-bb680e5fe0c8>"},
      {Phi{Name{5}, i32, {{reg(1), Label{0}}, {reg(2), Label{1}}}},
       "%5: i32 = phi [%1, block_0], [%2, block_1]"},
      {Phi{Name{5}, i32, {}}, "%5: i32 = phi "},
      {InsertValue{Name{2}, pair, reg(0), reg(1), {1}}, "%2: {i32, i64} = insertvalue %0, %1, i32 1"},
      {ExtractValue{Name{2}, i64, reg(0), {1}}, "%2: i64 = extractvalue %0, i32 1"},
      {ExtractValue{Name{2}, i64, reg(0), {0, 3}}, "%2: i64 = extractvalue %0, i32 0, i32 3"},
      // Meta.
      {MetaAssert{reg(0)}, "!assert %0"},
      {MetaAssume{Undef{i1}}, "!assume i1 undef"},
      {MetaIsDef{Name{1}, i1, reg(0)}, "%1: i1 = !isdef %0"},
      {MetaProb{Name{2}, fp64, {MetaProbVariant::Probability, reg(1)}}, "%2: fp64 = !prob.prob %1"},
      {MetaProb{Name{2}, fp64, {MetaProbVariant::ExpectedValue, reg(1)}}, "%2: fp64 = !prob.ev %1"},
      {MetaProb{Name{2}, fp64, {MetaProbVariant::Variance, reg(1)}}, "%2: fp64 = !prob.var %1"},
      {MetaAnalysisStat{Name{1}, i64, InstructionFlags::ARITHMETIC}, "%1: i64 = !analysis.icnt i32 0x40"},
      {MetaAnalysisStat{Name{1}, i64, InstructionFlags(0x1FC3)}, "%1: i64 = !analysis.icnt i32 0x1fc3"},
      {MetaAnalysisStat{Name{1}, i64, ExecutionCount{}}, "%1: i64 = !analysis.excnt"},
      {MetaAnalysisStat{Name{1}, i1, TerminationBehavior{BlockExit{}}}, "%1: i1 = !analysis.term.blockexit"},
      {MetaAnalysisStat{Name{1}, i1, TerminationBehavior{FunctionExit{}}},
       "%1: i1 = !analysis.term.funcexit"},
      {MetaAnalysisStat{Name{1}, i1, TerminationBehavior{ReachAny{{Label{1}, Label{2}}}}},
       "%1: i1 = !analysis.term.reach block_1, block_2"},
      {MetaForall{Name{1}, i32}, "%1: i32 = !forall "},
  };
  // Each case is checked on its own, so one mismatch does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(text(c.inst), c.text);
}

TEST_F(DisplayForm, TypesTheRegistryDoesNotKnowPrintAsUnknown) {
  // This id was never interned, so the registry cannot resolve it.
  Typeref stranger;
  // Setting the last id byte is what makes the 7 appear at the end of the printed UUID.
  stranger.id.bytes[15] = 7;
  // Both the header type and the undef operand fall back to the same placeholder text.
  EXPECT_EQ(text(INot{Name{1}, stranger, Undef{stranger}}),
            "%1: <unknown type 00000000-0000-0000-0000-000000000007> = not "
            "<unknown type 00000000-0000-0000-0000-000000000007> undef");
}

TEST_F(DisplayForm, Terminators) {
  // Takes the registry as a pointer so the same helper can test the null-registry form.
  auto shown = [&](const ZvTerminator& term, const TypeRegistry* with) {
    return fmt::format("{}", fmt(term, with));
  };
  EXPECT_EQ(shown(Branch{reg(4), Label{1}, Label{2}}, &registry), "branch %4, block_1, block_2");
  EXPECT_EQ(shown(Branch{Undef{i1}, Label{1}, Label{2}}, &registry), "branch i1 undef, block_1, block_2");
  // Without a registry the undef condition loses its "i1", unlike the case just above.
  EXPECT_EQ(shown(Branch{Undef{i1}, Label{1}, Label{2}}, nullptr), "branch undef, block_1, block_2");
  EXPECT_EQ(shown(Jump{Label{3}}, &registry), "jump label block_3");
  EXPECT_EQ(shown(Ret{imm(32, 0)}, &registry), "ret i32 0");
  EXPECT_EQ(shown(Ret{std::nullopt}, &registry), "ret void");
  // A trap has no operands, so the missing registry changes nothing.
  EXPECT_EQ(shown(Trap{}, nullptr), "trap");
}

}  // namespace
}  // namespace zodorov
