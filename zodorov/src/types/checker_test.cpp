#include "zodorov/src/types/checker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "zodorov/src/modules/fmt.hpp"
#include "zodorov/src/modules/ir_testing.hpp"

namespace zodorov {
namespace {

// ---- Building IR by hand (there is no parser in this library's tests) ----------------------------

Operand reg(std::uint32_t n) { return Name{n}; }
Operand int_const(std::uint32_t bits, BigInt value) {
  return AnyConst{IConst{IType{bits}, std::move(value)}};
}
Operand fp_const(FType kind) { return AnyConst{FConst{kind, BigDecimal{15, 1}}}; }
Operand func_ptr() { return AnyConst{FunctionPointer{InternalFunctionPointer{}}}; }
Operand undef(Typeref type) { return Undef{type}; }

// Records with optional fields, which designated initializers would have to spell out.
ZoDorov load(Name dest, Typeref ty, Operand addr) {
  MLoad record{};
  record.dest = dest, record.ty = ty, record.addr = std::move(addr);
  return record;
}
ZoDorov store(Operand addr, Operand value) {
  MStore record{};
  record.addr = std::move(addr), record.value = std::move(value);
  return record;
}
ZoDorov alloca_of(Name dest, Typeref ty, Operand count) {
  MAlloca record{};
  record.dest = dest, record.ty = ty, record.count = std::move(count);
  return record;
}
ZoDorov invoke(Operand function, OperandList args, std::optional<Name> dest = {},
               std::optional<Typeref> ty = {}) {
  Invoke record{};
  record.function = std::move(function), record.args = std::move(args), record.dest = dest, record.ty = ty;
  return record;
}

using Params = std::vector<std::pair<Name, Typeref>>;
using Result = std::expected<void, Error>;

/// The kind-22 texts a failing check should report; no value means the check passes.
struct Mismatch {
  std::string subject, expected, found;
};
struct Case {
  std::string name;
  Params params;
  std::vector<ZoDorov> body;
  std::optional<Mismatch> mismatch;
};

class TypeCheck : public ::testing::Test {
 protected:
  Typeref intern(AnyType type) { return registry.search_or_insert(std::move(type)); }
  Typeref vec(PrimaryBasicType element, std::uint16_t lanes, bool scalable = false) {
    return intern(PrimaryType{
        VectorType{std::move(element), {scalable ? VcSize::Kind::Scalable : VcSize::Kind::Fixed, lanes}}});
  }
  Typeref array(Typeref element, std::uint16_t count) { return intern(ArrayType{element, count}); }
  Typeref structure(std::vector<Typeref> members) { return intern(StructType{std::move(members), false}); }
  std::string text(Typeref type) const { return text_of(registry.fmt(type)); }

  /// A function of one block: `body`, then `terminator`.
  Result check(Params params, std::vector<ZoDorov> body, ZvTerminator terminator = Ret{},
               std::optional<Typeref> return_type = {}, bool is_meta = false) {
    Function function;
    function.params = std::move(params);
    function.return_type = return_type;
    function.is_meta = is_meta;
    function.body[Label{0}] = BasicBlock{Label{0}, std::move(body), std::move(terminator)};
    return function.type_check(registry);
  }

  void expect_mismatch(const Result& result, const Mismatch& want) {
    ASSERT_FALSE(result.has_value()) << "expected a mismatch: " << want.subject;
    const auto* got = result.error().get_if<Error::TypeMismatch>();
    ASSERT_NE(got, nullptr) << result.error().message();
    EXPECT_EQ(got->instruction, want.subject);
    EXPECT_EQ(got->expected, want.expected);
    EXPECT_EQ(got->found, want.found);
  }
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Result result = check(c.params, c.body);
      if (c.mismatch)
        expect_mismatch(result, *c.mismatch);
      else
        EXPECT_TRUE(result.has_value()) << result.error().message();
    }
  }

  TypeRegistry registry;
  const Typeref i1 = intern(PrimaryType{IType{1}});
  const Typeref i2 = intern(PrimaryType{IType{2}});
  const Typeref i8 = intern(PrimaryType{IType{8}});
  const Typeref i16 = intern(PrimaryType{IType{16}});
  const Typeref i32 = intern(PrimaryType{IType{32}});
  const Typeref i64 = intern(PrimaryType{IType{64}});
  const Typeref f16 = intern(PrimaryType{FType::Fp16});
  const Typeref bf16 = intern(PrimaryType{FType::Bf16});
  const Typeref f32 = intern(PrimaryType{FType::Fp32});
  const Typeref f64 = intern(PrimaryType{FType::Fp64});
  const Typeref f128 = intern(PrimaryType{FType::Fp128});
  const Typeref x86f80 = intern(PrimaryType{FType::X86Fp80});
  const Typeref ppcf128 = intern(PrimaryType{FType::PPCFp128});
  const Typeref ptr = intern(PrimaryType{PtrType{}});
  const Typeref label = intern(PrimaryType{LabelType{}});
  const Typeref wildcard_a = Typeref::wildcard(0);
  // An identifier this registry never issued, as a hostile stored module could hold.
  const Typeref unknown = testing::ty(1);
};

// ---- The name map ---------------------------------------------------------------------------------

TEST_F(TypeCheck, ResultsAreEnteredBeforeAnyRuleRuns) {
  // The ill-typed first instruction is never examined: the repeated name fails first.
  const ZoDorov ill_typed = IAdd{.dest = Name{1}, .ty = f32, .lhs = reg(0), .rhs = reg(0)};
  for (const auto& body :
       {std::vector<ZoDorov>{ill_typed, INot{.dest = Name{0}, .ty = i32, .value = reg(1)}},
        std::vector<ZoDorov>{ill_typed, INot{.dest = Name{1}, .ty = i32, .value = reg(0)}}}) {
    const Result result = check({{Name{0}, i32}}, body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Error::Kind::DuplicateDefinition);
  }
  const Result repeated = check({{Name{0}, i32}}, {INeg{.dest = Name{0}, .ty = i32, .value = reg(0)}});
  EXPECT_EQ(repeated.error().message(),
            "Multiple operations with shared destination target violate SSA requirements. The name `%0` is "
            "defined more than once within the same function.");
}

TEST_F(TypeCheck, OperandsMayNameValuesDefinedInLaterBlocks) {
  Function function;
  function.params = {{Name{0}, i32}, {Name{0}, i64}};  // a repeated parameter keeps its last type
  function.body[Label{0}] =
      BasicBlock{Label{0}, {IAdd{.dest = Name{1}, .ty = i64, .lhs = reg(0), .rhs = reg(2)}}, Jump{Label{1}}};
  function.body[Label{1}] =
      BasicBlock{Label{1}, {IAdd{.dest = Name{2}, .ty = i64, .lhs = reg(1), .rhs = reg(1)}}, Ret{}};
  EXPECT_TRUE(function.type_check(registry).has_value());
}

TEST_F(TypeCheck, SparseNamesAreFoundAndDuplicatesCaught) {
  // Names far beyond the function's size, as only a stored module can hold them.
  const std::uint32_t far = 4'000'000'000;
  EXPECT_TRUE(check({{Name{far}, i32}, {Name{7}, i32}},
                    {IAdd{.dest = Name{far - 1}, .ty = i32, .lhs = reg(far), .rhs = reg(7)},
                     IAdd{.dest = Name{3}, .ty = i32, .lhs = reg(far - 1), .rhs = reg(far)}})
                  .has_value());
  const Result twice = check({{Name{far}, i32}}, {INot{.dest = Name{5}, .ty = i32, .value = reg(far)},
                                                  INot{.dest = Name{far}, .ty = i32, .value = reg(5)}});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().get_if<Error::DuplicateDefinition>()->name, Name{far});
}

TEST_F(TypeCheck, AnUndefinedRegisterIsReportedWhereItsTypeIsFirstNeeded) {
  const Result result =
      check({{Name{0}, i32}}, {IAdd{.dest = Name{1}, .ty = i32, .lhs = reg(0), .rhs = reg(7)}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "A operand refers to an undefined name: `%7`. This name was never defined in the module.");
  // Operands that no rule names are never typed: a stored value, an !isdef operand, call arguments.
  EXPECT_TRUE(check({{Name{0}, ptr}}, {store(reg(0), reg(9)), invoke(func_ptr(), {reg(9), reg(10)}),
                                       MetaIsDef{.dest = Name{1}, .ty = i1, .operand = reg(9)}})
                  .has_value());
}

// ---- Integer and float families ---------------------------------------------------------------------

template <class Record>
ZoDorov arith(Typeref ty, Operand operand) {
  Record record{};
  record.dest = Name{9};
  record.ty = ty;
  if constexpr (requires { record.value; })
    record.value = std::move(operand);
  else {
    record.lhs = reg(0);
    record.rhs = std::move(operand);
  }
  return record;
}

TEST_F(TypeCheck, EveryArithmeticOpcodeTestsItsResultThenEachOperand) {
  // The last operand carries the mismatch, so each opcode must type all of its operands.
  auto family = [&]<class... Records>(std::tuple<Records...>, Typeref good, Typeref other_kind,
                                      std::string_view descriptor, Operand wrong_width, Typeref wide) {
    for (const ZoDorov& inst : {arith<Records>(good, reg(0))...}) {
      SCOPED_TRACE(opname(opcode(inst)));
      EXPECT_TRUE(check({{Name{0}, good}}, {inst}).has_value());
    }
    for (const ZoDorov& inst : {arith<Records>(other_kind, reg(0))...}) {
      SCOPED_TRACE(opname(opcode(inst)));
      expect_mismatch(check({{Name{0}, other_kind}}, {inst}),
                      {text_of(fmt(inst, registry)), std::string(descriptor), text(other_kind)});
    }
    for (const ZoDorov& inst : {arith<Records>(good, wrong_width)...}) {
      SCOPED_TRACE(opname(opcode(inst)));
      expect_mismatch(check({{Name{0}, good}}, {inst}),
                      {text_of(fmt(inst, registry)), text(good), text(wide)});
    }
  };
  family(std::tuple<IAdd, ISub, IMul, IDiv, IRem, ISht, INeg, IAnd, IOr, IXor, INot, IImplies, IEquiv>{}, i32,
         f32, "iN or <N x iN>", int_const(64, 3), i64);
  family(std::tuple<FAdd, FSub, FMul, FDiv, FRem, FNeg>{}, f32, i32, "fp or <N x fp>", fp_const(FType::Fp64),
         f64);
}

TEST_F(TypeCheck, IntegerAndFloatFamilies) {
  const Typeref scalable_i32x4 = vec(IType{32}, 4, true);
  const Typeref f32x4 = vec(FType::Fp32, 4);
  run({
      {"iadd over scalable vectors",
       {{Name{0}, scalable_i32x4}},
       {IAdd{.dest = Name{1}, .ty = scalable_i32x4, .lhs = reg(0), .rhs = reg(0)}},
       {}},
      {"fmul over fixed vectors",
       {{Name{0}, f32x4}},
       {FMul{.dest = Name{1}, .ty = f32x4, .lhs = reg(0), .rhs = reg(0)}},
       {}},
      {"iadd of a 64-bit constant into i32",
       {{Name{0}, i32}},
       {IAdd{.dest = Name{2}, .ty = i32, .lhs = reg(0), .rhs = int_const(64, 5)}},
       Mismatch{"%2: i32 = iadd.wrap  %0, i64 5", "i32", "i64"}},
      {"shift amount of another width",
       {{Name{0}, i32}, {Name{1}, i8}},
       {ISht{.dest = Name{2}, .ty = i32, .lhs = reg(0), .rhs = reg(1), .variant = IShiftVariant::Lsl}},
       Mismatch{"%2: i32 = isht.lsl  %0, %1", "i32", "i8"}},
      {"vector result over scalar operands",
       {{Name{0}, i32}},
       {IAnd{.dest = Name{1}, .ty = scalable_i32x4, .lhs = reg(0), .rhs = reg(0)}},
       Mismatch{"%1: <vscale 4 x i32> = and %0, %0", "<vscale 4 x i32>", "i32"}},
      {"pointer result",
       {{Name{0}, ptr}},
       {IAdd{.dest = Name{1}, .ty = ptr, .lhs = reg(0), .rhs = reg(0)}},
       Mismatch{"%1: ptr = iadd.wrap  %0, %0", "iN or <N x iN>", "ptr"}},
      {"float vector result of an integer opcode",
       {},
       {INot{.dest = Name{1}, .ty = f32x4, .value = undef(f32x4)}},
       Mismatch{"%1: <4 x fp32> = not <4 x fp32> undef", "iN or <N x iN>", "<4 x fp32>"}},
      {"fneg of an undefined value of another kind",
       {},
       {FNeg{.dest = Name{1}, .ty = f64, .value = undef(i64)}},
       Mismatch{"%1: fp64 = fneg i64 undef", "fp64", "i64"}},
  });
}

TEST_F(TypeCheck, ConstantTypesInternedByAFailingCheckStayRegistered) {
  TypeRegistry fresh;
  const Typeref i32_here = fresh.search_or_insert(PrimaryType{IType{32}});
  Function function;
  function.params = {{Name{0}, i32_here}};
  function.body[Label{0}] = BasicBlock{
      Label{0}, {IAdd{.dest = Name{2}, .ty = i32_here, .lhs = reg(0), .rhs = int_const(64, 5)}}, Ret{}};
  const Result result = function.type_check(fresh);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Type mismatch in instruction `%2: i32 = iadd.wrap  %0, i64 5`: expected type `i32`, but found "
            "type `i64`.");
  EXPECT_EQ(fresh.len(), 2u);
  const std::size_t before = fresh.len();
  EXPECT_EQ(fresh.search_or_insert(PrimaryType{IType{64}}), fresh.search_or_insert(PrimaryType{IType{64}}));
  EXPECT_EQ(fresh.len(), before);
}

// ---- Comparisons ----------------------------------------------------------------------------------------

TEST_F(TypeCheck, Comparisons) {
  const Typeref i32x4 = vec(IType{32}, 4);
  const Typeref i8x4 = vec(IType{8}, 4);
  const Typeref scalable_i32x4 = vec(IType{32}, 4, true);
  const Typeref i1x4 = vec(IType{1}, 4);
  const Typeref scalable_i1x2 = vec(IType{1}, 2, true);
  const Typeref f32x2 = vec(FType::Fp32, 2);
  const Typeref scalable_f64x2 = vec(FType::Fp64, 2, true);
  auto icmp = [](Typeref ty, Operand lhs, Operand rhs) {
    return ICmp{
        .dest = Name{2}, .ty = ty, .lhs = std::move(lhs), .rhs = std::move(rhs), .variant = ICmpVariant::Slt};
  };
  auto fcmp = [](Typeref ty, Operand lhs, Operand rhs) {
    return FCmp{
        .dest = Name{2}, .ty = ty, .lhs = std::move(lhs), .rhs = std::move(rhs), .variant = FCmpVariant::Olt};
  };
  run({
      {"icmp of scalars", {{Name{0}, i64}}, {icmp(i1, reg(0), int_const(64, 1))}, {}},
      {"icmp lane-wise", {{Name{0}, i8x4}}, {icmp(i1x4, reg(0), reg(0))}, {}},
      {"fcmp lane-wise, any float kind",
       {{Name{0}, scalable_f64x2}},
       {fcmp(scalable_i1x2, reg(0), reg(0))},
       {}},
      {"result not i1",
       {{Name{0}, i32}},
       {icmp(i32, reg(0), reg(0))},
       Mismatch{"%2: i32 = icmp.slt  %0, %0", "i1 or <N x i1>", "i32"}},
      {"operands of different types, before the kind test",
       {{Name{0}, i32}, {Name{1}, i64}},
       {icmp(i1, reg(0), reg(1))},
       Mismatch{"%2: i1 = icmp.slt  %0, %1", "i32", "i64"}},
      {"scalar result over vectors",
       {{Name{0}, i32x4}},
       {icmp(i1, reg(0), reg(0))},
       Mismatch{"%2: i1 = icmp.slt  %0, %0", "iN", "<4 x i32>"}},
      {"fixed result over scalable operands",
       {{Name{0}, scalable_i32x4}},
       {icmp(i1x4, reg(0), reg(0))},
       Mismatch{"%2: <4 x i1> = icmp.slt  %0, %0", "<4 x iN>", "<vscale 4 x i32>"}},
      {"lane counts differ",
       {{Name{0}, i32x4}},
       {icmp(scalable_i1x2, reg(0), reg(0))},
       Mismatch{"%2: <vscale 2 x i1> = icmp.slt  %0, %0", "<vscale 2 x iN>", "<4 x i32>"}},
      {"fcmp over fixed operands with a scalable result",
       {{Name{0}, f32x2}},
       {fcmp(scalable_i1x2, reg(0), reg(0))},
       Mismatch{"%2: <vscale 2 x i1> = fcmp.olt  %0, %0", "<vscale 2 x fp>", "<2 x fp32>"}},
      {"fcmp over integers",
       {{Name{0}, i32}},
       {fcmp(i1, reg(0), reg(0))},
       Mismatch{"%2: i1 = fcmp.olt  %0, %0", "fp", "i32"}},
      {"icmp over floats",
       {},
       {icmp(i1, fp_const(FType::Fp32), fp_const(FType::Fp32))},
       Mismatch{"%2: i1 = icmp.slt  fp32 1.5, fp32 1.5", "iN", "fp32"}},
  });
}

// ---- Memory, calls, phi and select -----------------------------------------------------------------

TEST_F(TypeCheck, MemoryCallsPhiAndSelect) {
  const Typeref pair = structure({i32, i64});
  const Typeref i1x4 = vec(IType{1}, 4);
  const Typeref i32x4 = vec(IType{32}, 4);
  run({
      {"load of any type", {{Name{0}, ptr}}, {load(Name{1}, pair, reg(0))}, {}},
      {"load from an integer",
       {{Name{0}, i32}},
       {load(Name{1}, i32, reg(0))},
       Mismatch{"%1: i32 = load %0", "ptr", "i32"}},
      {"store to a vector of pointers",
       {{Name{0}, vec(PtrType{}, 2)}},
       {store(reg(0), int_const(8, 1))},
       Mismatch{"store%0, i8 1", "ptr", "<2 x ptr>"}},
      {"alloca of any count width", {}, {alloca_of(Name{1}, i8, int_const(3, 1))}, {}},
      {"alloca with a vector count",
       {{Name{0}, i32x4}},
       {alloca_of(Name{1}, i8, reg(0))},
       Mismatch{"%1: i8 = allocai8 %0", "iN", "<4 x i32>"}},
      {"invoke of a function pointer", {}, {invoke(func_ptr(), {}, Name{1}, pair)}, {}},
      {"invoke of an integer",
       {{Name{0}, i64}},
       {invoke(reg(0), {reg(0)}, Name{1}, i32)},
       Mismatch{"%1: i32 = invoke %0, %0", "ptr", "i64"}},
      {"phi of constants and undefined values",
       {{Name{0}, i32}},
       {Phi{.dest = Name{1},
            .ty = i32,
            .values = {{reg(0), Label{0}}, {int_const(32, 4), Label{1}}, {undef(i32), Label{2}}}}},
       {}},
      {"phi with a value of another width",
       {{Name{0}, i32}},
       {Phi{.dest = Name{1}, .ty = i32, .values = {{reg(0), Label{0}}, {int_const(64, 4), Label{1}}}}},
       Mismatch{"%1: i32 = phi [%0, block_0], [i64 4, block_1]", "i32", "i64"}},
      {"select",
       {{Name{0}, i1}, {Name{1}, pair}},
       {Select{.dest = Name{2},
               .condition = reg(0),
               .true_value = reg(1),
               .false_value = undef(pair),
               .ty = pair}},
       {}},
      {"select on a vector condition",
       {{Name{0}, i1x4}, {Name{1}, i32x4}},
       {Select{
           .dest = Name{2}, .condition = reg(0), .true_value = reg(1), .false_value = reg(1), .ty = i32x4}},
       Mismatch{"%2: <4 x i32> = select %0, %1, %1", "i1", "<4 x i1>"}},
      {"select with a false value of another type",
       {{Name{0}, i1}, {Name{1}, i32}},
       {Select{.dest = Name{2},
               .condition = reg(0),
               .true_value = reg(1),
               .false_value = int_const(64, 0),
               .ty = i32}},
       Mismatch{"%2: i32 = select %0, %1, i64 0", "i32", "i64"}},
  });
  // Both values are typed before either is compared.
  const Result select = check({{Name{0}, i1}}, {Select{.dest = Name{2},
                                                       .condition = reg(0),
                                                       .true_value = int_const(64, 0),
                                                       .false_value = reg(8),
                                                       .ty = i32}});
  ASSERT_FALSE(select.has_value());
  EXPECT_EQ(select.error().kind(), Error::Kind::UndefinedName);
}

// ---- Meta-instructions --------------------------------------------------------------------------------

TEST_F(TypeCheck, MetaInstructions) {
  const Typeref f32x2 = vec(FType::Fp32, 2);
  run({
      {"assert", {{Name{0}, i1}}, {MetaAssert{.condition = reg(0)}}, {}},
      {"assume on an integer",
       {{Name{0}, i32}},
       {MetaAssume{.condition = reg(0)}},
       Mismatch{"!assume %0", "i1", "i32"}},
      {"isdef of i32",
       {},
       {MetaIsDef{.dest = Name{1}, .ty = i32, .operand = reg(0)}},
       Mismatch{"%1: i32 = !isdef %0", "i1", "i32"}},
      {"prob of an integer",
       {{Name{0}, i32}},
       {MetaProb{.dest = Name{1}, .ty = f64, .operand = {MetaProbVariant::ExpectedValue, reg(0)}}},
       {}},
      {"prob into a float vector",
       {{Name{0}, i32}},
       {MetaProb{.dest = Name{1}, .ty = f32x2, .operand = {MetaProbVariant::Probability, reg(0)}}},
       Mismatch{"%1: <2 x fp32> = !prob.prob %0", "fp", "<2 x fp32>"}},
      {"prob of a pointer",
       {{Name{0}, ptr}},
       {MetaProb{.dest = Name{1}, .ty = f64, .operand = {MetaProbVariant::Variance, reg(0)}}},
       Mismatch{"%1: fp64 = !prob.var %0", "fp or iN", "ptr"}},
      {"analysis into i2",
       {},
       {MetaAnalysisStat{.dest = Name{1}, .ty = i2, .statistic = ExecutionCount{}}},
       {}},
      {"analysis into i1",
       {},
       {MetaAnalysisStat{.dest = Name{1}, .ty = i1, .statistic = ExecutionCount{}}},
       Mismatch{"%1: i1 = !analysis.excnt", "iN (N >= 2)", "i1"}},
      {"forall of anything", {}, {MetaForall{.dest = Name{1}, .ty = label}}, {}},
  });
}

// ---- Terminators ----------------------------------------------------------------------------------------

TEST_F(TypeCheck, Terminators) {
  struct TerminatorCase {
    std::string name;
    ZvTerminator terminator;
    std::optional<Typeref> return_type;
    std::optional<Mismatch> mismatch;
  };
  const std::vector<TerminatorCase> cases = {
      {"branch on i1", Branch{reg(1), Label{0}, Label{0}}, {}, {}},
      {"branch on i32",
       Branch{reg(0), Label{1}, Label{2}},
       {},
       Mismatch{"branch %0, block_1, block_2", "i1", "i32"}},
      {"ret of the return type", Ret{reg(0)}, i32, {}},
      {"ret of another type", Ret{int_const(64, 1)}, i32, Mismatch{"ret i64 1", "i32", "i64"}},
      {"ret of a value without a return type", Ret{reg(0)}, {}, Mismatch{"ret %0", "void", "i32"}},
      {"ret void with a return type", Ret{}, i32, Mismatch{"ret void", "i32", "void"}},
      {"ret void", Ret{}, {}, {}},
      {"jump", Jump{Label{0}}, i32, {}},
      {"trap", Trap{}, i32, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = check({{Name{0}, i32}, {Name{1}, i1}}, {}, c.terminator, c.return_type);
    if (c.mismatch)
      expect_mismatch(result, *c.mismatch);
    else
      EXPECT_TRUE(result.has_value()) << result.error().message();
  }
  // Without a return type the value is still typed first.
  const Result undefined = check({}, {}, Ret{reg(3)});
  ASSERT_FALSE(undefined.has_value());
  EXPECT_EQ(undefined.error().kind(), Error::Kind::UndefinedName);
  // Terminators are checked after every instruction, whatever the block order.
  Function function;
  function.body[Label{0}] = BasicBlock{Label{0}, {}, Branch{reg(0), Label{1}, Label{1}}};
  function.body[Label{1}] = BasicBlock{Label{1}, {MetaAssert{.condition = reg(5)}}, Ret{}};
  EXPECT_EQ(function.type_check(registry).error().kind(), Error::Kind::UndefinedName);
}

// ---- Casts ------------------------------------------------------------------------------------------------

TEST_F(TypeCheck, Casts) {
  const Typeref i8x4 = vec(IType{8}, 4);
  const Typeref i16x4 = vec(IType{16}, 4);
  const Typeref scalable_i16x4 = vec(IType{16}, 4, true);
  const Typeref i32x4 = vec(IType{32}, 4);
  const Typeref i32x2 = vec(IType{32}, 2);
  const Typeref i64x2 = vec(IType{64}, 2);
  const Typeref f32x4 = vec(FType::Fp32, 4);
  const Typeref ptrx2 = vec(PtrType{}, 2);
  struct CastCase {
    CastVariant kind;
    Typeref from, to;
    std::optional<std::pair<std::string, std::string>> expected_found;  // none: passes
  };
  const std::vector<CastCase> cases = {
      {CastVariant::Trunc, i64, i8, {}},
      {CastVariant::Trunc, i32, i32, {{"iN where N < 32", "i32"}}},
      {CastVariant::Trunc, f32, f16, {{"iN", "fp32"}}},  // the value is tested before the result
      {CastVariant::ZExt, i8, i8, {{"iN where N > 8", "i8"}}},
      {CastVariant::SExt, i16, i8, {{"iN where N > 16", "i8"}}},
      {CastVariant::ZExt, i8x4, i16x4, {}},
      {CastVariant::ZExt, i8x4, scalable_i16x4, {{"<vscale 4 x T>", "<4 x i8>"}}},
      {CastVariant::SExt, i8x4, i16, {{"T", "<4 x i8>"}}},
      {CastVariant::FpTrunc, f64, f64, {{"one of fp16, bf16, fp32", "fp64"}}},
      {CastVariant::FpExt, f32, f16, {{"one of fp64, fp128, x86_fp80, ppc_fp128", "fp16"}}},
      {CastVariant::FpTrunc, f16, bf16, {{"one of ", "bf16"}}},
      {CastVariant::FpExt, x86f80, f128, {}},
      {CastVariant::FpTrunc, x86f80, f64, {}},
      {CastVariant::FpExt, f128, ppcf128, {{"one of ", "ppc_fp128"}}},
      {CastVariant::FpTrunc, ppcf128, f128, {{"one of fp16, bf16, fp32, fp64, x86_fp80", "fp128"}}},
      {CastVariant::FpExt, i32, f64, {{"fp", "i32"}}},
      {CastVariant::FpToUI, f32, i32, {}},
      {CastVariant::FpToSI, f32x4, i32x4, {}},
      {CastVariant::FpToSI, i32, i32, {{"fp", "i32"}}},
      {CastVariant::UIToFp, i32, ptr, {{"fp", "ptr"}}},
      {CastVariant::SIToFp, i64, f16, {}},
      {CastVariant::PtrToInt, ptr, i64, {}},
      {CastVariant::PtrToInt, ptrx2, i64x2, {{"ptr", "<2 x ptr>"}}},
      {CastVariant::IntToPtr, i64, ptr, {}},
      {CastVariant::IntToPtr, i64, i32, {{"ptr", "i32"}}},
      {CastVariant::Bitcast, i32, f32, {}},
      {CastVariant::Bitcast, i16, bf16, {}},
      {CastVariant::Bitcast, i32x4, f32x4, {}},
      {CastVariant::Bitcast, i64, x86f80, {{"type of size 64", "x86_fp80"}}},
      {CastVariant::Bitcast, ptr, i64, {{"iN or fp or <K x iN> or <K x fp>", "ptr"}}},
      {CastVariant::Bitcast, i32x2, i64, {{"T", "<2 x i32>"}}},
      {CastVariant::Bitcast, f64, label, {{"iN or fp or <K x iN> or <K x fp>", "label"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} -> {}", keyword(c.kind), text(c.from), text(c.to)));
    const Result result =
        check({{Name{0}, c.from}}, {Cast{.dest = Name{1}, .ty = c.to, .value = reg(0), .variant = c.kind}});
    if (c.expected_found)
      expect_mismatch(result, {fmt::format("%1: {} = cast %0", text(c.to)), c.expected_found->first,
                               c.expected_found->second});
    else
      EXPECT_TRUE(result.has_value()) << result.error().message();
  }
}

// ---- getelementptr ----------------------------------------------------------------------------------------

TEST_F(TypeCheck, GetElementPtr) {
  const Typeref pair = structure({i32, i64});
  const Typeref array4 = array(pair, 4);
  const Typeref vector = vec(IType{32}, 4);
  auto gep = [&](Typeref in_ty, OperandList indices, Typeref ty = Typeref{}) {
    return MGetElementPtr{.dest = Name{3},
                          .ty = ty == Typeref{} ? ptr : ty,
                          .in_ty = in_ty,
                          .base = reg(0),
                          .indices = std::move(indices)};
  };
  const Params params = {{Name{0}, ptr}, {Name{1}, i32}};
  auto i64c = [](BigInt v) { return int_const(64, std::move(v)); };
  run({
      {"one index: no walk", params, {gep(i32, {reg(1)})}, {}},
      {"into a struct member", params, {gep(pair, {i64c(0), i64c(1)})}, {}},
      {"into an array by register, then a member", params, {gep(array4, {i64c(0), reg(1), i64c(1)})}, {}},
      {"into an array beyond its count", params, {gep(array4, {i64c(0), i64c(99)})}, {}},
      {"into a vector by register", params, {gep(vector, {i64c(0), reg(1)})}, {}},
      {"result not the pointer",
       params,
       {gep(pair, {i64c(0)}, i64)},
       Mismatch{"%3: i64 = getelementptr {i32, i64},  %0, i64 0", "ptr", "i64"}},
      {"base not the pointer",
       {{Name{0}, i64}},
       {gep(pair, {i64c(0)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0", "ptr", "i64"}},
      {"a float index",
       params,
       {gep(pair, {i64c(0), fp_const(FType::Fp32)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0, fp32 1.5", "iN", "fp32"}},
      {"a register struct index",
       params,
       {gep(pair, {i64c(0), reg(1)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0, %1", "constant integer", "%1"}},
      {"an undefined struct index",
       params,
       {gep(pair, {i64c(0), undef(i32)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0, i32 undef", "constant integer", "undef"}},
      {"a negative struct index",
       params,
       {gep(pair, {i64c(0), int_const(32, -1)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0, i32 -1", "constant integer", "i32 -1"}},
      {"a struct index of 2^32",
       params,
       {gep(pair, {i64c(0), i64c(BigInt(1) << 32)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0, i64 4294967296", "constant integer",
                "i64 4294967296"}},
      {"stepping into i32",
       params,
       {gep(pair, {i64c(0), i64c(0), i64c(0)})},
       Mismatch{"%3: ptr = getelementptr {i32, i64},  %0, i64 0, i64 0, i64 0", "aggregate type", "i32"}},
      {"stepping past a vector's element",
       params,
       {gep(vector, {i64c(0), i64c(9), i64c(0)})},
       Mismatch{"%3: ptr = getelementptr <4 x i32>,  %0, i64 0, i64 9, i64 0", "aggregate type", "i32"}},
  });
  const Result beyond = check(params, {gep(pair, {i64c(0), i64c(2)})});
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(
      beyond.error().message(),
      "The provided index `2` is out of bounds for type `{i32, i64}` with maximum index `2` in instruction "
      "`%3: ptr = getelementptr {i32, i64},  %0, i64 0, i64 2`.");
}

TEST_F(TypeCheck, StepsIntoVectorsInternTheirElements) {
  // None of these element types is registered before the check, which must intern them without
  // holding the guard of the vector it looked up (the registry refuses that rather than deadlock).
  const Uuid ext_id = *Uuid::parse("00000000-0000-4000-8000-00000000000e");
  const Typeref ext_vector = vec(ExtType{ext_id, {7}}, 2);
  const Typeref i24_vector = vec(IType{24}, 4);
  const Typeref gep_over = structure({ext_vector});
  const std::size_t before = registry.len();
  const Result result =
      check({{Name{0}, ptr}, {Name{1}, gep_over}},
            {MGetElementPtr{.dest = Name{2},
                            .ty = ptr,
                            .in_ty = gep_over,
                            .base = reg(0),
                            .indices = {int_const(8, 0), int_const(8, 0), int_const(8, 1)}},
             ExtractValue{.dest = Name{3}, .ty = i24_vector, .aggregate = undef(i24_vector), .indices = {}},
             ExtractValue{.dest = Name{4}, .ty = i8, .aggregate = undef(i24_vector), .indices = {3}}});
  expect_mismatch(result, {"%4: i8 = extractvalue <4 x i24> undef, i32 3", "i24", "i8"});
  EXPECT_EQ(registry.len(), before + 2);  // the extension element and i24
  EXPECT_TRUE(registry.get(registry.search_or_insert(PrimaryType{ExtType{ext_id, {7}}})).has_value());
}

// ---- insertvalue and extractvalue ---------------------------------------------------------------------

TEST_F(TypeCheck, InsertAndExtractValue) {
  const Typeref bytes4 = array(i8, 4);
  const Typeref i8x4 = vec(IType{8}, 4);
  const Typeref scalable_i8x4 = vec(IType{8}, 4, true);
  const Typeref nested = structure({i32, array(i64, 2)});
  auto extract = [](Typeref ty, Typeref aggregate, IndexList indices) {
    return ExtractValue{
        .dest = Name{2}, .ty = ty, .aggregate = undef(aggregate), .indices = std::move(indices)};
  };
  auto insert = [](Typeref ty, Operand aggregate, Operand value, IndexList indices) {
    return InsertValue{.dest = Name{2},
                       .ty = ty,
                       .aggregate = std::move(aggregate),
                       .value = std::move(value),
                       .indices = std::move(indices)};
  };
  run({
      {"extract from a fixed vector", {}, {extract(i8, i8x4, {3})}, {}},
      {"extract through a struct and an array", {}, {extract(i64, nested, {1, 1})}, {}},
      {"extract without indices", {}, {extract(i8x4, i8x4, {})}, {}},
      {"extract without indices of another type",
       {},
       {extract(i8, i8x4, {})},
       Mismatch{"%2: i8 = extractvalue <4 x i8> undef", "<4 x i8>", "i8"}},
      {"extract from a scalable vector",
       {},
       {extract(i8, scalable_i8x4, {0})},
       Mismatch{"%2: i8 = extractvalue <vscale 4 x i8> undef, i32 0", "aggregate type", "<vscale 4 x i8>"}},
      {"extract from an integer",
       {},
       {extract(i8, i32, {0})},
       Mismatch{"%2: i8 = extractvalue i32 undef, i32 0", "aggregate type", "i32"}},
      {"extract a member of another type",
       {},
       {extract(i32, nested, {1, 0})},
       Mismatch{"%2: i32 = extractvalue {i32, [ 2 x i64 ]} undef, i32 1, i32 0", "i64", "i32"}},
      {"insert into a struct", {{Name{0}, nested}}, {insert(nested, reg(0), int_const(32, 7), {0})}, {}},
      {"insert a value of another type",
       {{Name{0}, nested}},
       {insert(nested, reg(0), int_const(64, 7), {0})},
       Mismatch{"%2: {i32, [ 2 x i64 ]} = insertvalue %0, i64 7, i32 0", "i32", "i64"}},
      {"insert into an aggregate of another type, before any index",
       {{Name{0}, bytes4}},
       {insert(nested, reg(0), int_const(8, 7), {99})},
       Mismatch{"%2: {i32, [ 2 x i64 ]} = insertvalue %0, i8 7, i32 99", "{i32, [ 2 x i64 ]}", "[ 4 x i8 ]"}},
  });
  struct Bound {
    ZoDorov inst;
    std::string message;
  };
  const std::vector<Bound> bounds = {
      {extract(i8, bytes4, {4}),
       "The provided index `4` is out of bounds for type `[ 4 x i8 ]` with maximum index `4` in instruction "
       "`%2: i8 = extractvalue [ 4 x i8 ] undef, i32 4`."},
      {extract(i8, i8x4, {4}),
       "The provided index `4` is out of bounds for type `<4 x i8>` with maximum index `4` in instruction "
       "`%2: i8 = extractvalue <4 x i8> undef, i32 4`."},
      {insert(nested, undef(nested), undef(i64), {2}),
       "The provided index `2` is out of bounds for type `{i32, [ 2 x i64 ]}` with maximum index `2` in "
       "instruction `%2: {i32, [ 2 x i64 ]} = insertvalue {i32, [ 2 x i64 ]} undef, i64 undef, i32 2`."},
      {extract(i64, nested, {1, 4294967295u}),
       "The provided index `4294967295` is out of bounds for type `[ 2 x i64 ]` with maximum index `2` in "
       "instruction `%2: i64 = extractvalue {i32, [ 2 x i64 ]} undef, i32 1, i32 4294967295`."},
  };
  for (const auto& [inst, message] : bounds) {
    const Result result = check({}, {inst});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Error::Kind::IndexOutOfBounds);
    EXPECT_EQ(result.error().message(), message);
  }
}

// ---- Wildcards and identifiers the registry does not hold --------------------------------------------

TEST_F(TypeCheck, WildcardsPassIdentityChecksButNoKindTest) {
  const Typeref wildcards = vec(WildcardType{1}, 2);
  const std::string unknown_text = text(unknown);
  ASSERT_EQ(unknown_text, "<unknown type 00000000-0000-6000-0000-000000000001>");
  run({
      {"phi, select and ret compare identifiers",
       {{Name{0}, wildcard_a}, {Name{1}, i1}},
       {Phi{.dest = Name{2}, .ty = wildcard_a, .values = {{reg(0), Label{0}}}},
        Select{.dest = Name{3},
               .condition = reg(1),
               .true_value = reg(0),
               .false_value = undef(wildcard_a),
               .ty = wildcard_a},
        ExtractValue{.dest = Name{4}, .ty = wildcard_a, .aggregate = reg(0), .indices = {}}},
       {}},
      {"arithmetic on a wildcard",
       {{Name{0}, wildcard_a}},
       {IAdd{.dest = Name{1}, .ty = wildcard_a, .lhs = reg(0), .rhs = reg(0)}},
       Mismatch{"%1: A = iadd.wrap  %0, %0", "iN or <N x iN>", "A"}},
      {"a wildcard condition",
       {{Name{0}, wildcard_a}},
       {MetaAssert{.condition = reg(0)}},
       Mismatch{"!assert %0", "i1", "A"}},
      {"a wildcard cast",
       {{Name{0}, wildcard_a}},
       {Cast{.dest = Name{1}, .ty = i32, .value = reg(0), .variant = CastVariant::Bitcast}},
       Mismatch{"%1: i32 = cast %0", "iN or fp or <K x iN> or <K x fp>", "A"}},
      {"a wildcard lane",
       {{Name{0}, wildcards}},
       {ICmp{.dest = Name{1},
             .ty = vec(IType{1}, 2),
             .lhs = reg(0),
             .rhs = reg(0),
             .variant = ICmpVariant::Eq}},
       Mismatch{"%1: <2 x i1> = icmp.eq  %0, %0", "<2 x iN>", "<2 x B>"}},
      {"stepping into a wildcard element",
       {},
       {ExtractValue{.dest = Name{1}, .ty = i8, .aggregate = undef(wildcards), .indices = {0, 0}}},
       Mismatch{"%1: i8 = extractvalue <2 x B> undef, i32 0, i32 0", "aggregate type", "B"}},
      {"an unknown result type",
       {{Name{0}, i32}},
       {IAdd{.dest = Name{1}, .ty = unknown, .lhs = reg(0), .rhs = reg(0)}},
       Mismatch{"%1: " + unknown_text + " = iadd.wrap  %0, %0", "iN or <N x iN>", unknown_text}},
      {"a pointer index",
       {{Name{0}, ptr}},
       {MGetElementPtr{
           .dest = Name{1}, .ty = ptr, .in_ty = unknown, .base = reg(0), .indices = {reg(0), reg(0)}}},
       Mismatch{"%1: ptr = getelementptr " + unknown_text + ",  %0, %0, %0", "iN", "ptr"}},
      {"stepping into an unknown type",
       {{Name{0}, ptr}, {Name{1}, i8}},
       {MGetElementPtr{
           .dest = Name{2}, .ty = ptr, .in_ty = unknown, .base = reg(0), .indices = {reg(1), reg(1)}}},
       Mismatch{"%2: ptr = getelementptr " + unknown_text + ",  %0, %1, %1", "aggregate type", unknown_text}},
  });
}

// ---- Checks run ahead on several threads -------------------------------------------------------

namespace in_order {

// What one function of the generated module holds besides well-typed arithmetic.
enum class Fault { None, Mismatch, Interns, InternsThenMismatch, Throws };

struct Run {
  std::vector<std::size_t> announced;  // the `before` calls, in order
  std::optional<std::pair<std::size_t, std::string>> failure;
  std::vector<std::string> registered;  // the registry's types, in order of registration
};

void check(TypeRegistry& registry, const std::vector<const Function*>& functions,
           const std::function<void(std::size_t)>& before, unsigned threads, Run& out) {
  if (threads == 0) {  // the plain loop
    for (std::size_t i = 0; i < functions.size(); ++i) {
      before(i);
      if (auto checked = functions[i]->type_check(registry); !checked) {
        out.failure.emplace(i, checked.error().message());
        break;
      }
    }
  } else if (auto checked = type_check_in_order(registry, functions, before, threads); !checked) {
    out.failure.emplace(checked.error().index, checked.error().error.message());
  }
}

Run run(const std::vector<Fault>& faults, unsigned threads) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  const Typeref i64 = registry.search_or_insert(PrimaryType{IType{64}});
  std::vector<Function> built(faults.size());
  for (std::size_t k = 0; k < faults.size(); ++k) {
    Function& function = built[k];
    function.params = {{Name{0}, i64}, {Name{1}, i32}};
    std::vector<ZoDorov> body;
    std::uint32_t next = 2;
    // Enough work before the faults that checks on several threads overlap.
    for (int filler = 0; filler < 100; ++filler)
      body.push_back(IXor{.dest = Name{next++}, .ty = i64, .lhs = reg(0), .rhs = int_const(64, filler)});
    // A constant of a width no type names: only the check registers its type.
    if (faults[k] == Fault::Interns || faults[k] == Fault::InternsThenMismatch)
      body.push_back(Cast{
          .dest = Name{next++}, .ty = i64, .value = int_const(100 + k, 3), .variant = CastVariant::Trunc});
    if (faults[k] == Fault::Mismatch || faults[k] == Fault::InternsThenMismatch)
      body.push_back(IAdd{.dest = Name{next++}, .ty = i64, .lhs = reg(0), .rhs = reg(1)});
    // A result without a type is a broken invariant, thrown rather than reported.
    if (faults[k] == Fault::Throws) body.push_back(invoke(func_ptr(), {}, Name{next++}));
    function.return_type = i64;
    function.body[Label{0}] = BasicBlock{Label{0}, std::move(body), Ret{reg(0)}};
  }
  std::vector<const Function*> functions;
  for (const Function& function : built) functions.push_back(&function);
  Run out;
  auto before = [&](std::size_t i) { out.announced.push_back(i); };
  try {
    check(registry, functions, before, threads, out);
  } catch (const std::logic_error& thrown) {
    out.failure.emplace(out.announced.back(), thrown.what());
  }
  std::vector<Typeref> refs;
  registry.for_each([&](const Typeref& ref, const AnyType&) { refs.push_back(ref); });
  std::ranges::sort(refs);  // identifiers sort by issue time
  for (Typeref ref : refs) out.registered.push_back(text_of(registry.fmt(ref)));
  return out;
}

}  // namespace in_order

TEST(TypeCheckInOrder, ChecksAheadComeOutAsThePlainLoop) {
  using in_order::Fault;
  const auto with = [](std::size_t count, std::vector<std::pair<std::size_t, Fault>> at) {
    std::vector<Fault> faults(count, Fault::None);
    for (auto [k, fault] : at) faults[k] = fault;
    return faults;
  };
  const std::vector<std::pair<std::string, std::vector<Fault>>> cases = {
      {"all well typed", with(200, {})},
      {"too few to share out", with(10, {{7, Fault::Mismatch}})},
      {"first fails", with(200, {{0, Fault::Mismatch}})},
      {"the first of two failures", with(200, {{150, Fault::Mismatch}, {190, Fault::Mismatch}})},
      {"registers before a failure", with(200, {{30, Fault::Interns}, {100, Fault::Mismatch}})},
      {"fails before a registration", with(200, {{30, Fault::Mismatch}, {100, Fault::Interns}})},
      {"registers, then fails in the same function", with(200, {{64, Fault::InternsThenMismatch}})},
      {"registers in every function", std::vector<Fault>(200, Fault::Interns)},
      {"throws after a registration", with(200, {{20, Fault::Interns}, {120, Fault::Throws}})},
      {"registers throughout",
       with(200, {{10, Fault::Interns}, {50, Fault::Interns}, {199, Fault::Interns}})},
  };
  for (const auto& [name, faults] : cases) {
    SCOPED_TRACE(name);
    const in_order::Run plain = in_order::run(faults, 0);
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      const in_order::Run ahead = in_order::run(faults, threads);
      EXPECT_EQ(ahead.announced, plain.announced);
      EXPECT_EQ(ahead.failure, plain.failure);
      EXPECT_EQ(ahead.registered, plain.registered);
    }
  }
  // The cases reach what they are named for: a failure, a registration by the check, a throw.
  EXPECT_TRUE(in_order::run(cases[3].second, 0).failure.has_value());
  EXPECT_GT(in_order::run(cases[7].second, 0).registered.size(),
            in_order::run(cases[0].second, 0).registered.size());
  const auto thrown = in_order::run(cases[8].second, 0).failure;
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, 120u);
  EXPECT_NE(thrown->second.find("without a type"), std::string::npos) << thrown->second;
}

}  // namespace
}  // namespace zodorov
