/*
 * Tests the type checker through whole functions and compares each result with an expected
 * outcome. Most cases are written as assembly, parsed into a fresh registry and checked against
 * it. Cases the parser cannot produce, such as repeated or far-apart names, wildcard, extension
 * and label types, or identifiers no registry issued, are built as records and checked against the
 * fixture's registry. An outcome is success, a mismatch given by its three texts, or another error
 * given by kind and exact message, and `expect_outcome` checks the result against it. The last
 * test requires `type_check_in_order` on 1, 2 and 8 threads to reproduce the sequential loop's
 * `before` calls, failure and order of registered types.
 */
#include "zodorov/src/types/checker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "zodorov/src/modules/fmt.hpp"
#include "zodorov/src/modules/ir_testing.hpp"
#include "zodorov/src/modules/parser/parse_ir.hpp"

namespace zodorov {
namespace {

// ---- What a check should give ------------------------------------------------------------------------

/// The texts of the `TypeMismatch` a failing check should report.
struct Mismatch {
  // Compared field by field with the reported `TypeMismatch`: `subject` against its `instruction`
  // text, which is the failing instruction's own display, then `expected` and `found`.
  std::string subject, expected, found;
};
/// Any other error, by kind and exact message.
struct Failure {
  // Compared with `Error::kind()`, and `message` with the whole `message()` text, so any change of
  // wording fails the case.
  Error::Kind kind;
  std::string message;
};
/// Success (the empty alternative), a mismatch or another failure.
using Outcome = std::variant<std::monostate, Mismatch, Failure>;
using Result = std::expected<void, Error>;

// Dispatches on the alternative `want` holds. A success only needs a value. A mismatch needs a
// `TypeMismatch` error with the same three texts. A `Failure` needs the same kind and message.
void expect_outcome(const Result& result, const Outcome& want) {
  if (std::holds_alternative<std::monostate>(want)) {
    // gtest evaluates the streamed text only when the expectation fails, so `error()` is reached
    // only when `result` does hold an error.
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return;
  }
  // ASSERT returns from this void helper on failure, so the `error()` calls below never run on a
  // successful result.
  ASSERT_FALSE(result.has_value()) << "the check passed";
  if (const auto* mismatch = std::get_if<Mismatch>(&want)) {
    // `get_if` yields null when the error is of another kind; the ASSERT stops before that null is
    // dereferenced and prints the actual message instead.
    const auto* got = result.error().get_if<Error::TypeMismatch>();
    ASSERT_NE(got, nullptr) << result.error().message();
    EXPECT_EQ(got->instruction, mismatch->subject);
    EXPECT_EQ(got->expected, mismatch->expected);
    EXPECT_EQ(got->found, mismatch->found);
  } else {
    // With the monostate and `Mismatch` alternatives handled above, the only alternative left in
    // the three-way variant is `Failure`, so `std::get` cannot throw here.
    EXPECT_EQ(result.error().kind(), std::get<Failure>(want).kind);
    EXPECT_EQ(result.error().message(), std::get<Failure>(want).message);
  }
}

/// The type check of the function `f` of `source`, against the registry it was parsed into.
Result check_text(std::string_view source) {
  // Each call parses into its own registry, so types the parser or the check registers never leak
  // from one case into the next.
  const ParsedIr ir = parse_ir(source);
  return ir.function("f").type_check(*ir.registry);
}

/// Rows of assembly: each is one instruction in a function of the given parameters.
struct Row {
  // `params` is the text between the parentheses of the definition, and `instruction` is one line
  // of the entry block.
  std::string name, params, instruction;
  Outcome outcome;
};
/// A function of `params` and one `instruction`; `function` is the name it is defined with, and "!f"
/// makes it a meta-function.
std::string source_of(std::string_view params, std::string_view instruction,
                      std::string_view function = "f") {
  // The doubled braces are literal braces in the format string. For example, params "%a: i32" and
  // instruction "%b: i32 = ineg %a" give a function `f` whose entry block holds that line followed
  // by `ret void`.
  return fmt::format("define void {}({}) {{\nentry:\n  {}\n  ret void\n}}\n", function, params, instruction);
}
// Each row gets its own trace, and a failing row does not stop the rest, because
// `expect_outcome`'s ASSERTs return only from that helper. `check_text` always fetches "f"
// whatever `function` spells.
void run(const std::vector<Row>& rows, std::string_view function = "f") {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_outcome(check_text(source_of(row.params, row.instruction, function)), row.outcome);
  }
}

// ---- IR the parser cannot produce ---------------------------------------------------------------------
// The parser renumbers and verifies what it reads and has no spelling for some types, so these are
// built by hand, each saying why: names repeated, undefined or far apart; wildcard, extension and
// label types; identifiers no registry issued; records the parser would not build.

Operand reg(std::uint32_t n) { return Name{n}; }
// The width is free, so a constant can be given a type no registry holds yet; the in-order test
// relies on this to make the check intern a type.
Operand int_const(std::uint32_t bits, BigInt value) {
  return AnyConst{IConst{IType{bits}, std::move(value)}};
}
// An internal function pointer constant, used as an `invoke` callee that needs no register of its
// own.
Operand func_ptr() { return AnyConst{FunctionPointer{InternalFunctionPointer{}}}; }
Operand undef(Typeref type) { return Undef{type}; }

// Records with optional fields, which designated initializers would have to spell out.
ZoDorov store(Operand addr, Operand value) {
  // `MStore record{}` value-initializes the record, so its optional fields stay empty. The comma
  // expression then assigns both operands.
  MStore record{};
  record.addr = std::move(addr), record.value = std::move(value);
  return record;
}
ZoDorov invoke(Operand function, OperandList args, std::optional<Name> dest = {},
               std::optional<Typeref> ty = {}) {
  // `dest` and `ty` default to empty. Giving a `dest` without a `ty` builds the typeless result
  // that the in-order test uses to make the check throw.
  Invoke record{};
  record.function = std::move(function), record.args = std::move(args), record.dest = dest, record.ty = ty;
  return record;
}

using Params = std::vector<std::pair<Name, Typeref>>;

/// A function of `params` and `blocks`, labelled 0, 1, ... in order.
Function function_of(Params params, std::vector<std::pair<std::vector<ZoDorov>, ZvTerminator>> blocks,
                     std::optional<Typeref> return_type = {}) {
  // Blocks are keyed by labels 0, 1, ... in vector order, so the first pair is the entry block and
  // the checker's label order follows the vector.
  Function function;
  function.params = std::move(params);
  function.return_type = return_type;
  std::uint32_t label = 0;
  for (auto& [body, terminator] : blocks) {
    function.body[Label{label}] = BasicBlock{Label{label}, std::move(body), std::move(terminator)};
    ++label;
  }
  return function;
}
/// A function of one block: `body`, then `terminator`.
Function one_block(Params params, std::vector<ZoDorov> body, ZvTerminator terminator = Ret{}) {
  // The default `Ret{}` returns no value, which matches the empty return type `function_of` leaves
  // when none is given.
  return function_of(std::move(params), {{std::move(body), std::move(terminator)}});
}

// A hand-built case: a name for the trace, the function to check against the fixture's registry,
// and its expected outcome.
struct Built {
  std::string name;
  Function function;
  Outcome outcome;
};

// Holds one registry for the hand-built cases and pre-registered identifiers of common types, so
// cases can name them without parsing.
class TypeCheck : public ::testing::Test {
 protected:
  // `search_or_insert` returns the existing identifier for an equal type, so interning the same
  // type twice yields one identifier and one entry.
  Typeref intern(AnyType type) { return registry.search_or_insert(std::move(type)); }
  Typeref vec(PrimaryBasicType element, std::uint16_t lanes) {
    // Registers a fixed-length vector only. Its element as a type of its own is not registered
    // here, which the interning test relies on.
    return intern(PrimaryType{VectorType{std::move(element), {VcSize::Kind::Fixed, lanes}}});
  }
  Typeref structure(std::vector<Typeref> members) { return intern(StructType{std::move(members), false}); }
  std::string text(Typeref type) const { return text_of(registry.fmt(type)); }

  // All cases share the fixture's registry, so a type one case interns stays visible to the cases
  // after it.
  void run_built(const std::vector<Built>& cases) {
    for (const Built& c : cases) {
      SCOPED_TRACE(c.name);
      expect_outcome(c.function.type_check(registry), c.outcome);
    }
  }

  // Declared before the `Typeref` members, so it is constructed before their initializers intern
  // into it; members initialize in declaration order.
  TypeRegistry registry;
  const Typeref i1 = intern(PrimaryType{IType{1}});
  const Typeref i8 = intern(PrimaryType{IType{8}});
  const Typeref i32 = intern(PrimaryType{IType{32}});
  const Typeref i64 = intern(PrimaryType{IType{64}});
  const Typeref f32 = intern(PrimaryType{FType::Fp32});
  const Typeref f64 = intern(PrimaryType{FType::Fp64});
  const Typeref ptr = intern(PrimaryType{PtrType{}});
  const Typeref label = intern(PrimaryType{LabelType{}});
  // Has no registry entry; messages print it as "A".
  const Typeref wildcard_a = Typeref::wildcard(0);
  // An identifier this registry never issued, as a hostile stored module could hold.
  const Typeref unknown = testing::ty(1);
};

// Must match the checker's kind-2 message word for word, since `Failure` compares whole messages.
std::string undefined_name(std::uint32_t n) {
  return fmt::format(
      "A operand refers to an undefined name: `%{}`. This name was never defined in the module.", n);
}
// The kind-0 message, reported from the first pass before any instruction's rule runs.
std::string defined_twice(std::uint32_t n) {
  return fmt::format(
      "Multiple operations with shared destination target violate SSA requirements. The name `%{}` is "
      "defined more than once within the same function.",
      n);
}

// ---- The name map ---------------------------------------------------------------------------------

TEST_F(TypeCheck, RepeatedAndFarApartNames) {
  // The parser numbers names densely and verification rejects a repeated one.
  const ZoDorov ill_typed = IAdd{.dest = Name{1}, .ty = f32, .lhs = reg(0), .rhs = reg(0)};
  // Names far beyond the function's size, as only a stored module can hold them.
  const std::uint32_t far = 4'000'000'000;
  // The first case puts an ill-typed `IAdd` (integer add with a float result) first. It still
  // reports the repeated name, because `define` runs over every instruction before any `check`.
  // The repeated-parameter case passes: `param` reports nothing, and the later i64 replaces i32,
  // so an i64 add of `%0` is well typed. The far name, 4'000'000'000, still fits in 32 bits and
  // shows that names need not be dense.
  run_built({
      // The ill-typed first instruction is never examined: the repeated name fails first.
      {"a result repeats a parameter, after an ill-typed instruction",
       one_block({{Name{0}, i32}}, {ill_typed, INot{.dest = Name{0}, .ty = i32, .value = reg(1)}}),
       Failure{Error::Kind::DuplicateDefinition, defined_twice(0)}},
      {"a result repeats an ill-typed instruction's",
       one_block({{Name{0}, i32}}, {ill_typed, INot{.dest = Name{1}, .ty = i32, .value = reg(0)}}),
       Failure{Error::Kind::DuplicateDefinition, defined_twice(1)}},
      {"a result repeats a parameter",
       one_block({{Name{0}, i32}}, {INeg{.dest = Name{0}, .ty = i32, .value = reg(0)}}),
       Failure{Error::Kind::DuplicateDefinition, defined_twice(0)}},
      {"a repeated parameter keeps its last type",
       one_block({{Name{0}, i32}, {Name{0}, i64}},
                 {IAdd{.dest = Name{1}, .ty = i64, .lhs = reg(0), .rhs = reg(0)}}),
       {}},
      {"far names are found",
       one_block({{Name{far}, i32}, {Name{7}, i32}},
                 {IAdd{.dest = Name{far - 1}, .ty = i32, .lhs = reg(far), .rhs = reg(7)},
                  IAdd{.dest = Name{3}, .ty = i32, .lhs = reg(far - 1), .rhs = reg(far)}}),
       {}},
      {"a far name repeated",
       one_block({{Name{far}, i32}}, {INot{.dest = Name{5}, .ty = i32, .value = reg(far)},
                                      INot{.dest = Name{far}, .ty = i32, .value = reg(5)}}),
       Failure{Error::Kind::DuplicateDefinition, defined_twice(far)}},
  });
}

// `%c` is used in `entry` but defined in `next`. This passes only because the name map holds every
// result before the first rule runs.
TEST_F(TypeCheck, OperandsMayNameValuesDefinedInLaterBlocks) {
  EXPECT_TRUE(
      check_text("define void f(%a: i64) {\nentry:\n  %b: i64 = iadd.wrap %a, %c\n  jump next\nnext:\n"
                 "  %c: i64 = iadd.wrap %b, %b\n  ret void\n}\n")
          .has_value());
}

// Each case shows where typing happens. Operands that no rule reads are never looked up, so
// undefined names there pass. In the select case, the i64 true value already disagrees with i32,
// but the false value's lookup fails first. In the branch case, the undefined condition `%0` of
// block 0's terminator is never reached: the undefined operand of block 1's instruction is found
// first, because every instruction is checked before any terminator.
TEST_F(TypeCheck, AnUndefinedRegisterIsReportedWhereItsTypeIsFirstNeeded) {
  // Verification rejects undefined registers before the check would see them.
  run_built({
      {"an arithmetic operand",
       one_block({{Name{0}, i32}}, {IAdd{.dest = Name{1}, .ty = i32, .lhs = reg(0), .rhs = reg(7)}}),
       Failure{Error::Kind::UndefinedName, undefined_name(7)}},
      {"operands no rule names: a stored value, call arguments, an !isdef operand",
       one_block({{Name{0}, ptr}}, {store(reg(0), reg(9)), invoke(func_ptr(), {reg(9), reg(10)}),
                                    MetaIsDef{.dest = Name{1}, .ty = i1, .operand = reg(9)}}),
       {}},
      // Both values are typed before either is compared.
      {"select's false value after a mismatched true value",
       one_block({{Name{0}, i1}}, {Select{.dest = Name{2},
                                          .condition = reg(0),
                                          .true_value = int_const(64, 0),
                                          .false_value = reg(8),
                                          .ty = i32}}),
       Failure{Error::Kind::UndefinedName, undefined_name(8)}},
      {"ret of a value without a return type", one_block({}, {}, Ret{reg(3)}),
       Failure{Error::Kind::UndefinedName, undefined_name(3)}},
      // Terminators are checked after every instruction, whatever the block order.
      {"a branch condition and an instruction of a later block",
       function_of({},
                   {{{}, Branch{reg(0), Label{1}, Label{1}}}, {{MetaAssert{.condition = reg(5)}}, Ret{}}}),
       Failure{Error::Kind::UndefinedName, undefined_name(5)}},
  });
}

// ---- Integer and float families ---------------------------------------------------------------------

TEST_F(TypeCheck, EveryArithmeticOpcodeTestsItsResultThenEachOperand) {
  // Each opcode is written up to its last operand, which carries the mismatch, so each opcode must
  // type all of its operands.
  using Heads = std::vector<std::string_view>;
  // Each head stops before the last operand, and unary heads have none before it. For example,
  // "iadd.wrap %a," with last "i64 3" gives "%r: i32 = iadd.wrap %a, i64 3".
  const Heads integer = {"iadd.wrap %a,",   "isub.wrap %a,", "imul.wrap %a,", "idiv.signed %a,",
                         "irem.signed %a,", "isht.lsl %a,",  "ineg",          "and %a,",
                         "or %a,",          "xor %a,",       "not",           "implies %a,",
                         "equiv %a,"};
  const Heads floating = {"fadd %a,", "fsub %a,", "fmul %a,", "fdiv %a,", "frem %a,", "fneg"};
  struct Family {
    std::string good, other_kind, descriptor, wrong_width, wide;
    Heads heads;
  };
  // Per family: the passing type, a type of the other kind, the kind test's expected text, a last
  // operand one width off, and that operand's type as it appears in the message. An fp32 result
  // fails the integer family's kind test on the result itself, before any operand.
  const Family families[] = {{"i32", "fp32", "iN or <N x iN>", "i64 3", "i64", integer},
                             {"fp32", "i32", "fp or <N x fp>", "fp64 1.5", "fp64", floating}};
  for (const Family& family : families) {
    for (std::string_view head : family.heads) {
      SCOPED_TRACE(head);
      // A mismatch's subject is the instruction's own display.
      const auto check = [&](std::string_view type, std::string_view last,
                             std::optional<std::pair<std::string, std::string>> expected_found) {
        // Parsing anew for each call keeps every check on a registry of its own.
        const ParsedIr ir =
            parse_ir(source_of(fmt::format("%a: {}", type), fmt::format("%r: {} = {} {}", type, head, last)));
        const Function& f = ir.function("f");
        const Result result = f.type_check(*ir.registry);
        if (!expected_found) return expect_outcome(result, {});
        // The single instruction of the single block; its display is the subject the mismatch must
        // carry.
        const ZoDorov& instruction = f.body.begin()->second.instructions.front();
        expect_outcome(result, Mismatch{text_of(fmt(instruction, *ir.registry)), expected_found->first,
                                        expected_found->second});
      };
      // Three checks per opcode: all operands the right type passes, a result of the other kind
      // fails the kind test, and a last operand of another width fails against the result type.
      check(family.good, "%a", {});
      check(family.other_kind, "%a", {{family.descriptor, family.other_kind}});
      check(family.good, family.wrong_width, {{family.good, family.wide}});
    }
  }
}

TEST_F(TypeCheck, IntegerAndFloatFamilies) {
  // Scalable and fixed vectors both pass the kind tests. Operands are compared with the result
  // type, so a scalar operand under a vector result reports the vector as expected and the scalar
  // as found. The shift amount must have the shifted value's width.
  run({
      {"iadd over scalable vectors", "%a: <vscale 4 x i32>", "%b: <vscale 4 x i32> = iadd.wrap %a, %a", {}},
      {"fmul over fixed vectors", "%a: <4 x fp32>", "%b: <4 x fp32> = fmul %a, %a", {}},
      {"iadd of a 64-bit constant into i32", "%a: i32", "%b: i32 = iadd.wrap %a, i64 5",
       Mismatch{"%1: i32 = iadd.wrap  %0, i64 5", "i32", "i64"}},
      {"shift amount of another width", "%a: i32, %b: i8", "%c: i32 = isht.lsl %a, %b",
       Mismatch{"%2: i32 = isht.lsl  %0, %1", "i32", "i8"}},
      {"vector result over scalar operands", "%a: i32", "%b: <vscale 4 x i32> = and %a, %a",
       Mismatch{"%1: <vscale 4 x i32> = and %0, %0", "<vscale 4 x i32>", "i32"}},
      {"pointer result", "%a: ptr", "%b: ptr = iadd.wrap %a, %a",
       Mismatch{"%1: ptr = iadd.wrap  %0, %0", "iN or <N x iN>", "ptr"}},
      {"float vector result of an integer opcode", "", "%b: <4 x fp32> = not <4 x fp32> undef",
       Mismatch{"%0: <4 x fp32> = not <4 x fp32> undef", "iN or <N x iN>", "<4 x fp32>"}},
      {"fneg of an undefined value of another kind", "", "%b: fp64 = fneg i64 undef",
       Mismatch{"%0: fp64 = fneg i64 undef", "fp64", "i64"}},
  });
}

// Covers three ways the check registers a type, each counted by `len()` before and after: a vector
// element from the parser's registry, a constant's type in a bare registry, and an extension
// element of the fixture's registry.
TEST_F(TypeCheck, TypesInternedByTheCheckStayRegistered) {
  // The parser registers the types it reads but not a vector's element: that the check registers,
  // whether it then fails or not, without holding the guard of the vector it looked up (the registry
  // refuses that rather than deadlock).
  const ParsedIr ir = parse_ir(source_of("", "%v: i8 = extractvalue <4 x i24> undef, i32 3"));
  // The parser has registered every type it read; only the vector's i24 element is still missing.
  const std::size_t parsed = ir.registry->len();
  expect_outcome(ir.function("f").type_check(*ir.registry),
                 Mismatch{"%0: i8 = extractvalue <4 x i24> undef, i32 3", "i24", "i8"});
  // The failure comes after the element was interned, and the entry is kept: exactly one more
  // type.
  EXPECT_EQ(ir.registry->len(), parsed + 1);
  // Looking i24 up twice gives one identifier, and the count stays the same, so the lookup found
  // the check's entry rather than adding one.
  EXPECT_EQ(ir.type("i24"), ir.type("i24"));  // found, not registered again
  EXPECT_EQ(ir.registry->len(), parsed + 1);

  // Built by hand: the parser registers a constant's type as it reads it (first trying an undefined
  // value of that type).
  TypeRegistry fresh;
  // The registry holds only i32 (length 1); the i64 of the constant is not yet registered.
  const Typeref i32_here = fresh.search_or_insert(PrimaryType{IType{32}});
  expect_outcome(one_block({{Name{0}, i32_here}},
                           {IAdd{.dest = Name{2}, .ty = i32_here, .lhs = reg(0), .rhs = int_const(64, 5)}})
                     .type_check(fresh),
                 Failure{Error::Kind::TypeMismatch,
                         "Type mismatch in instruction `%2: i32 = iadd.wrap  %0, i64 5`: expected type "
                         "`i32`, but found type `i64`."});
  // Length 2: the failing check interned the constant's i64 and kept it.
  EXPECT_EQ(fresh.len(), 2u);
  // Both calls return the same identifier and the length stays 2, which shows i64 was already
  // present rather than added now.
  EXPECT_EQ(fresh.search_or_insert(PrimaryType{IType{64}}), fresh.search_or_insert(PrimaryType{IType{64}}));
  EXPECT_EQ(fresh.len(), 2u);

  // Built by hand: extension types have no spelling.
  const Uuid ext_id = *Uuid::parse("00000000-0000-4000-8000-00000000000e");
  // A struct of one two-lane vector of an extension type. Only the vector and the struct are
  // registered, not the extension element itself.
  const Typeref gep_over = structure({vec(ExtType{ext_id, {7}}, 2)});
  const std::size_t before = registry.len();
  // The first index steps over the pointer without a walk, the second selects struct member 0 (the
  // vector), and the third selects lane 1. Reaching that lane interns the extension element type.
  expect_outcome(one_block({{Name{0}, ptr}},
                           {MGetElementPtr{.dest = Name{1},
                                           .ty = ptr,
                                           .in_ty = gep_over,
                                           .base = reg(0),
                                           .indices = {int_const(8, 0), int_const(8, 0), int_const(8, 1)}}})
                     .type_check(registry),
                 {});
  // Exactly one new entry: the extension element.
  EXPECT_EQ(registry.len(), before + 1);
  // Searching for the extension type now returns an identifier that `get` resolves, so the entry
  // the check made is a real one.
  EXPECT_TRUE(registry.get(registry.search_or_insert(PrimaryType{ExtType{ext_id, {7}}})).has_value());
}

// ---- Comparisons ----------------------------------------------------------------------------------------

TEST_F(TypeCheck, Comparisons) {
  // The result must be i1 or a vector of i1 with the operands' lane count and the same fixed or
  // scalable shape. The two operands are compared with each other before any kind test, so i32
  // against i64 reports the types, not a kind.
  run({
      {"icmp of scalars", "%a: i64", "%b: i1 = icmp.slt %a, i64 1", {}},
      {"icmp lane-wise", "%a: <4 x i8>", "%b: <4 x i1> = icmp.slt %a, %a", {}},
      {"fcmp lane-wise, any float kind",
       "%a: <vscale 2 x fp64>",
       "%b: <vscale 2 x i1> = fcmp.olt %a, %a",
       {}},
      {"result not i1", "%a: i32", "%b: i32 = icmp.slt %a, %a",
       Mismatch{"%1: i32 = icmp.slt  %0, %0", "i1 or <N x i1>", "i32"}},
      {"operands of different types, before the kind test", "%a: i32, %b: i64", "%c: i1 = icmp.slt %a, %b",
       Mismatch{"%2: i1 = icmp.slt  %0, %1", "i32", "i64"}},
      {"scalar result over vectors", "%a: <4 x i32>", "%b: i1 = icmp.slt %a, %a",
       Mismatch{"%1: i1 = icmp.slt  %0, %0", "iN", "<4 x i32>"}},
      {"fixed result over scalable operands", "%a: <vscale 4 x i32>", "%b: <4 x i1> = icmp.slt %a, %a",
       Mismatch{"%1: <4 x i1> = icmp.slt  %0, %0", "<4 x iN>", "<vscale 4 x i32>"}},
      {"lane counts differ", "%a: <4 x i32>", "%b: <vscale 2 x i1> = icmp.slt %a, %a",
       Mismatch{"%1: <vscale 2 x i1> = icmp.slt  %0, %0", "<vscale 2 x iN>", "<4 x i32>"}},
      {"fcmp over fixed operands with a scalable result", "%a: <2 x fp32>",
       "%b: <vscale 2 x i1> = fcmp.olt %a, %a",
       Mismatch{"%1: <vscale 2 x i1> = fcmp.olt  %0, %0", "<vscale 2 x fp>", "<2 x fp32>"}},
      {"fcmp over integers", "%a: i32", "%b: i1 = fcmp.olt %a, %a",
       Mismatch{"%1: i1 = fcmp.olt  %0, %0", "fp", "i32"}},
      {"icmp over floats", "", "%b: i1 = icmp.slt fp32 1.5, fp32 1.5",
       Mismatch{"%0: i1 = icmp.slt  fp32 1.5, fp32 1.5", "iN", "fp32"}},
  });
}

// ---- Memory, calls, phi and select -----------------------------------------------------------------

TEST_F(TypeCheck, MemoryCallsPhiAndSelect) {
  // Load may produce any type but needs a scalar `ptr` address; a vector of pointers is refused.
  // Alloca's count is any scalar integer width. Invoke's callee must be `ptr`. Every phi incoming
  // value must equal the result type. Select's condition must be a scalar i1, even when both
  // values are vectors.
  run({
      {"load of any type", "%a: ptr", "%b: {i32, i64} = load %a", {}},
      {"load from an integer", "%a: i32", "%b: i32 = load %a", Mismatch{"%1: i32 = load %0", "ptr", "i32"}},
      {"store to a vector of pointers", "%a: <2 x ptr>", "store %a, i8 1",
       Mismatch{"store%0, i8 1", "ptr", "<2 x ptr>"}},
      {"alloca of any count width", "", "%b: i8 = alloca i3 1", {}},
      {"alloca with a vector count", "%a: <4 x i32>", "%b: i8 = alloca %a",
       Mismatch{"%1: i8 = allocai8 %0", "iN", "<4 x i32>"}},
      {"invoke of a function pointer", "", "%b: {i32, i64} = invoke ptr f", {}},
      {"invoke of an integer", "%a: i64", "%b: i32 = invoke %a, %a",
       Mismatch{"%1: i32 = invoke %0, %0", "ptr", "i64"}},
      {"phi of constants and undefined values",
       "%a: i32",
       "%b: i32 = phi [%a, entry], [i32 4, one], [i32 undef, two]",
       {}},
      {"phi with a value of another width", "%a: i32", "%b: i32 = phi [%a, entry], [i64 4, one]",
       Mismatch{"%1: i32 = phi [%0, block_0], [i64 4, block_1]", "i32", "i64"}},
      {"select", "%c: i1, %s: {i32, i64}", "%r: {i32, i64} = select %c, %s, {i32, i64} undef", {}},
      {"select on a vector condition", "%c: <4 x i1>, %v: <4 x i32>", "%r: <4 x i32> = select %c, %v, %v",
       Mismatch{"%2: <4 x i32> = select %0, %1, %1", "i1", "<4 x i1>"}},
      {"select with a false value of another type", "%c: i1, %v: i32", "%r: i32 = select %c, %v, i64 0",
       Mismatch{"%2: i32 = select %0, %1, i64 0", "i32", "i64"}},
  });
}

// ---- Meta-instructions --------------------------------------------------------------------------------

TEST_F(TypeCheck, MetaInstructions) {
  // Checked in the meta-function "!f", where meta-instructions are written. Conditions must be i1.
  // A probability result must be a scalar float, and its operand a float or integer. An analysis
  // result must be an integer of at least two bits.
  run(
      {
          {"assert", "%a: i1", "!assert %a", {}},
          {"assume on an integer", "%a: i32", "!assume %a", Mismatch{"!assume %0", "i1", "i32"}},
          {"isdef of i32", "%a: i32", "%b: i32 = !isdef %a", Mismatch{"%1: i32 = !isdef %0", "i1", "i32"}},
          {"prob of an integer", "%a: i32", "%b: fp64 = !prob.xpt %a", {}},
          {"prob into a float vector", "%a: i32", "%b: <2 x fp32> = !prob.prb %a",
           Mismatch{"%1: <2 x fp32> = !prob.prob %0", "fp", "<2 x fp32>"}},
          {"prob of a pointer", "%a: ptr", "%b: fp64 = !prob.var %a",
           Mismatch{"%1: fp64 = !prob.var %0", "fp or iN", "ptr"}},
          {"analysis into i2", "", "%b: i2 = !analysis.excnt", {}},
          {"analysis into i1", "%a: i32", "%b: i1 = !analysis.excnt",
           Mismatch{"%1: i1 = !analysis.excnt", "iN (N >= 2)", "i1"}},
          // An aggregate, which no kind test accepts.
          {"forall of anything", "", "%b: {ptr, [2 x fp64]} = !forall", {}},
      },
      "!f");
}

// ---- Terminators ----------------------------------------------------------------------------------------

TEST_F(TypeCheck, Terminators) {
  // Every case runs in the same function with `%a: i32`, `%b: i1`, and blocks `one` and `two` that
  // trap. Only the declared return type and the entry terminator change.
  struct TerminatorCase {
    std::string name, return_type, terminator;
    Outcome outcome;
  };
  // A returned value is compared with the declared return type, and "void" stands in on either
  // side when one is missing. Jump and trap pass whatever the return type.
  const std::vector<TerminatorCase> cases = {
      {"branch on i1", "void", "branch %b, entry, entry", {}},
      {"branch on i32", "void", "branch %a, one, two", Mismatch{"branch %0, block_1, block_2", "i1", "i32"}},
      {"ret of the return type", "i32", "ret %a", {}},
      {"ret of another type", "i32", "ret i64 1", Mismatch{"ret i64 1", "i32", "i64"}},
      {"ret of a value without a return type", "void", "ret %a", Mismatch{"ret %0", "void", "i32"}},
      {"ret void with a return type", "i32", "ret void", Mismatch{"ret void", "i32", "void"}},
      {"ret void", "void", "ret void", {}},
      {"jump", "i32", "jump one", {}},
      {"trap", "i32", "trap", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(
        check_text(fmt::format("define {} f(%a: i32, %b: i1) {{\nentry:\n  {}\none:\n  trap\ntwo:\n  "
                               "trap\n}}\n",
                               c.return_type, c.terminator)),
        c.outcome);
  }
}

// ---- Casts ------------------------------------------------------------------------------------------------

TEST_F(TypeCheck, Casts) {
  // The mismatch subject is "%1: <to> = cast %0": the cast's display carries no variant keyword.
  struct CastCase {
    CastVariant kind;
    std::string_view from, to;
    std::optional<std::pair<std::string, std::string>> expected_found;  // none: passes
  };
  // Integer truncation and extension require a strictly narrower or wider result, and vector
  // shapes must match exactly. The float lists name the formats narrower or wider than the source.
  // From fp16 nothing is narrower, so fp16 to bf16 expects "one of " with an empty list, and fp128
  // to ppc_fp128 likewise. Bitcast needs equal sizes and refuses pointers and label.
  const std::vector<CastCase> cases = {
      {CastVariant::Trunc, "i64", "i8", {}},
      {CastVariant::Trunc, "i32", "i32", {{"iN where N < 32", "i32"}}},
      {CastVariant::Trunc, "fp32", "fp16", {{"iN", "fp32"}}},  // the value is tested before the result
      {CastVariant::ZExt, "i8", "i8", {{"iN where N > 8", "i8"}}},
      {CastVariant::SExt, "i16", "i8", {{"iN where N > 16", "i8"}}},
      {CastVariant::ZExt, "<4 x i8>", "<4 x i16>", {}},
      {CastVariant::ZExt, "<4 x i8>", "<vscale 4 x i16>", {{"<vscale 4 x T>", "<4 x i8>"}}},
      {CastVariant::SExt, "<4 x i8>", "i16", {{"T", "<4 x i8>"}}},
      {CastVariant::FpTrunc, "fp64", "fp64", {{"one of fp16, bf16, fp32", "fp64"}}},
      {CastVariant::FpExt, "fp32", "fp16", {{"one of fp64, fp128, x86_fp80, ppc_fp128", "fp16"}}},
      {CastVariant::FpTrunc, "fp16", "bf16", {{"one of ", "bf16"}}},
      {CastVariant::FpExt, "x86_fp80", "fp128", {}},
      {CastVariant::FpTrunc, "x86_fp80", "fp64", {}},
      {CastVariant::FpExt, "fp128", "ppc_fp128", {{"one of ", "ppc_fp128"}}},
      {CastVariant::FpTrunc, "ppc_fp128", "fp128", {{"one of fp16, bf16, fp32, fp64, x86_fp80", "fp128"}}},
      {CastVariant::FpExt, "i32", "fp64", {{"fp", "i32"}}},
      {CastVariant::FpToUI, "fp32", "i32", {}},
      {CastVariant::FpToSI, "<4 x fp32>", "<4 x i32>", {}},
      {CastVariant::FpToSI, "i32", "i32", {{"fp", "i32"}}},
      {CastVariant::UIToFp, "i32", "ptr", {{"fp", "ptr"}}},
      {CastVariant::SIToFp, "i64", "fp16", {}},
      {CastVariant::PtrToInt, "ptr", "i64", {}},
      {CastVariant::PtrToInt, "<2 x ptr>", "<2 x i64>", {{"ptr", "<2 x ptr>"}}},
      {CastVariant::IntToPtr, "i64", "ptr", {}},
      {CastVariant::IntToPtr, "i64", "i32", {{"ptr", "i32"}}},
      {CastVariant::Bitcast, "i32", "fp32", {}},
      {CastVariant::Bitcast, "i16", "bf16", {}},
      {CastVariant::Bitcast, "<4 x i32>", "<4 x fp32>", {}},
      {CastVariant::Bitcast, "i64", "x86_fp80", {{"type of size 64", "x86_fp80"}}},
      {CastVariant::Bitcast, "ptr", "i64", {{"iN or fp or <K x iN> or <K x fp>", "ptr"}}},
      {CastVariant::Bitcast, "<2 x i32>", "i64", {{"T", "<2 x i32>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} -> {}", keyword(c.kind), c.from, c.to));
    // A case with no expected pair passes; otherwise the case's expected and found texts go into a
    // mismatch.
    const Outcome outcome = c.expected_found
                                ? Outcome{Mismatch{fmt::format("%1: {} = cast %0", c.to),
                                                   c.expected_found->first, c.expected_found->second}}
                                : Outcome{};
    expect_outcome(check_text(source_of(fmt::format("%a: {}", c.from),
                                        fmt::format("%b: {} = cast.{} %a", c.to, keyword(c.kind)))),
                   outcome);
  }
  // Assembly has no spelling for the label type.
  expect_outcome(
      one_block({{Name{0}, f64}},
                {Cast{.dest = Name{1}, .ty = label, .value = reg(0), .variant = CastVariant::Bitcast}})
          .type_check(registry),
      Mismatch{"%1: label = cast %0", "iN or fp or <K x iN> or <K x fp>", "label"});
}

// ---- getelementptr ----------------------------------------------------------------------------------------

TEST_F(TypeCheck, GetElementPtr) {
  // In getelementptr, an array or vector index may be a register and is not bounded by the element
  // count. A struct index must be a constant integer from 0 up to 2^32 - 1, and below the member
  // count. Registers, undefined values, -1 and 2^32 are refused, with the operand's display as
  // found. Stepping past a scalar fails, even after an unbounded vector index such as 9.
  const std::string params = "%p: ptr, %n: i32";
  run({
      {"one index: no walk", params, "%e: ptr = getelementptr i32, %p, %n", {}},
      {"into a struct member", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, i64 1", {}},
      {"into an array by register, then a member",
       params,
       "%e: ptr = getelementptr [4 x {i32, i64}], %p, i64 0, %n, i64 1",
       {}},
      {"into an array beyond its count",
       params,
       "%e: ptr = getelementptr [4 x {i32, i64}], %p, i64 0, i64 99",
       {}},
      {"into a vector by register", params, "%e: ptr = getelementptr <4 x i32>, %p, i64 0, %n", {}},
      {"result not the pointer", params, "%e: i64 = getelementptr {i32, i64}, %p, i64 0",
       Mismatch{"%2: i64 = getelementptr {i32, i64},  %0, i64 0", "ptr", "i64"}},
      {"base not the pointer", "%p: i64", "%e: ptr = getelementptr {i32, i64}, %p, i64 0",
       Mismatch{"%1: ptr = getelementptr {i32, i64},  %0, i64 0", "ptr", "i64"}},
      {"a float index", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, fp32 1.5",
       Mismatch{"%2: ptr = getelementptr {i32, i64},  %0, i64 0, fp32 1.5", "iN", "fp32"}},
      {"a register struct index", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, %n",
       Mismatch{"%2: ptr = getelementptr {i32, i64},  %0, i64 0, %1", "constant integer", "%1"}},
      {"an undefined struct index", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, i32 undef",
       Mismatch{"%2: ptr = getelementptr {i32, i64},  %0, i64 0, i32 undef", "constant integer", "undef"}},
      {"a negative struct index", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, i32 -1",
       Mismatch{"%2: ptr = getelementptr {i32, i64},  %0, i64 0, i32 -1", "constant integer", "i32 -1"}},
      {"a struct index of 2^32", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, i64 4294967296",
       Mismatch{"%2: ptr = getelementptr {i32, i64},  %0, i64 0, i64 4294967296", "constant integer",
                "i64 4294967296"}},
      {"stepping into i32", params, "%e: ptr = getelementptr {i32, i64}, %p, i64 0, i64 0, i64 0",
       Mismatch{"%2: ptr = getelementptr {i32, i64},  %0, i64 0, i64 0, i64 0", "aggregate type", "i32"}},
      {"stepping past a vector's element", params,
       "%e: ptr = getelementptr <4 x i32>, %p, i64 0, i64 9, i64 0",
       Mismatch{"%2: ptr = getelementptr <4 x i32>,  %0, i64 0, i64 9, i64 0", "aggregate type", "i32"}},
      {"a member index beyond the struct", "%p: ptr", "%e: ptr = getelementptr {i32, i64}, %p, i64 0, i64 2",
       Failure{Error::Kind::IndexOutOfBounds,
               "The provided index `2` is out of bounds for type `{i32, i64}` with maximum index `2` in "
               "instruction `%1: ptr = getelementptr {i32, i64},  %0, i64 0, i64 2`."}},
  });
}

// ---- insertvalue and extractvalue ---------------------------------------------------------------------

TEST_F(TypeCheck, InsertAndExtractValue) {
  // Unlike getelementptr, extractvalue and insertvalue bound array and vector indices by the
  // element count: 4 into four elements fails. Scalable vectors are not aggregates here.
  // Insertvalue compares its aggregate with the result before reading any index, so index 99 is
  // never reached.
  const std::string nested = "%s: {i32, [2 x i64]}";
  run({
      {"extract from a fixed vector", "", "%v: i8 = extractvalue <4 x i8> undef, i32 3", {}},
      {"extract through a struct and an array",
       "",
       "%v: i64 = extractvalue {i32, [2 x i64]} undef, i32 1, i32 1",
       {}},
      {"extract from a scalable vector", "", "%v: i8 = extractvalue <vscale 4 x i8> undef, i32 0",
       Mismatch{"%0: i8 = extractvalue <vscale 4 x i8> undef, i32 0", "aggregate type", "<vscale 4 x i8>"}},
      {"extract from an integer", "", "%v: i8 = extractvalue i32 undef, i32 0",
       Mismatch{"%0: i8 = extractvalue i32 undef, i32 0", "aggregate type", "i32"}},
      {"extract a member of another type", "", "%v: i32 = extractvalue {i32, [2 x i64]} undef, i32 1, i32 0",
       Mismatch{"%0: i32 = extractvalue {i32, [ 2 x i64 ]} undef, i32 1, i32 0", "i64", "i32"}},
      {"insert into a struct", nested, "%v: {i32, [2 x i64]} = insertvalue %s, i32 7, i32 0", {}},
      {"insert a value of another type", nested, "%v: {i32, [2 x i64]} = insertvalue %s, i64 7, i32 0",
       Mismatch{"%1: {i32, [ 2 x i64 ]} = insertvalue %0, i64 7, i32 0", "i32", "i64"}},
      {"insert into an aggregate of another type, before any index", "%s: [4 x i8]",
       "%v: {i32, [2 x i64]} = insertvalue %s, i8 7, i32 99",
       Mismatch{"%1: {i32, [ 2 x i64 ]} = insertvalue %0, i8 7, i32 99", "{i32, [ 2 x i64 ]}", "[ 4 x i8 ]"}},
      {"extract beyond an array", "", "%v: i8 = extractvalue [4 x i8] undef, i32 4",
       Failure{Error::Kind::IndexOutOfBounds,
               "The provided index `4` is out of bounds for type `[ 4 x i8 ]` with maximum index `4` in "
               "instruction `%0: i8 = extractvalue [ 4 x i8 ] undef, i32 4`."}},
      {"extract beyond a vector", "", "%v: i8 = extractvalue <4 x i8> undef, i32 4",
       Failure{Error::Kind::IndexOutOfBounds,
               "The provided index `4` is out of bounds for type `<4 x i8>` with maximum index `4` in "
               "instruction `%0: i8 = extractvalue <4 x i8> undef, i32 4`."}},
      {"insert beyond a struct", "",
       "%v: {i32, [2 x i64]} = insertvalue {i32, [2 x i64]} undef, i64 undef, i32 2",
       Failure{
           Error::Kind::IndexOutOfBounds,
           "The provided index `2` is out of bounds for type `{i32, [ 2 x i64 ]}` with maximum index `2` in "
           "instruction `%0: {i32, [ 2 x i64 ]} = insertvalue {i32, [ 2 x i64 ]} undef, i64 undef, i32 2`."}},
      {"extract beyond a nested array by the largest index", "",
       "%v: i64 = extractvalue {i32, [2 x i64]} undef, i32 1, i32 4294967295",
       Failure{
           Error::Kind::IndexOutOfBounds,
           "The provided index `4294967295` is out of bounds for type `[ 2 x i64 ]` with maximum index "
           "`2` in instruction `%0: i64 = extractvalue {i32, [ 2 x i64 ]} undef, i32 1, i32 4294967295`."}},
  });
  // The parser asks for at least one index, so extractions without any are built by hand.
  const Typeref i8x4 = vec(IType{8}, 4);
  // With no indices, the extracted value is the whole aggregate, so the result must equal the
  // aggregate's type.
  auto whole = [&](Typeref ty) {
    return one_block({}, {ExtractValue{.dest = Name{2}, .ty = ty, .aggregate = undef(i8x4), .indices = {}}});
  };
  run_built({
      {"extract without indices", whole(i8x4), {}},
      {"extract without indices of another type", whole(i8),
       Mismatch{"%2: i8 = extractvalue <4 x i8> undef", "<4 x i8>", "i8"}},
  });
}

// ---- Wildcards and identifiers the registry does not hold --------------------------------------------

TEST_F(TypeCheck, WildcardsPassIdentityChecksButNoKindTest) {
  // Assembly has no spelling for wildcards, and parsed types are always registered: built by hand.
  const Typeref wildcards = vec(WildcardType{1}, 2);
  // Must match exactly, because the unknown-identifier cases build their subjects and found texts
  // from it.
  const std::string unknown_text = text(unknown);
  ASSERT_EQ(unknown_text, "<unknown type 00000000-0000-6000-0000-000000000001>");
  // Phi, select and extractvalue without indices compare identifiers only, so a wildcard passes
  // them. Every kind test refuses a wildcard or unknown identifier. The two-lane vector of
  // `WildcardType{1}` displays as "<2 x B>". In the pointer-index case, the first index fails the
  // integer test before the unknown `in_ty` is ever entered. With i8 indices instead, the second
  // index tries to step into the unknown type.
  run_built({
      {"phi, select and ret compare identifiers",
       one_block({{Name{0}, wildcard_a}, {Name{1}, i1}},
                 {Phi{.dest = Name{2}, .ty = wildcard_a, .values = {{reg(0), Label{0}}}},
                  Select{.dest = Name{3},
                         .condition = reg(1),
                         .true_value = reg(0),
                         .false_value = undef(wildcard_a),
                         .ty = wildcard_a},
                  ExtractValue{.dest = Name{4}, .ty = wildcard_a, .aggregate = reg(0), .indices = {}}}),
       {}},
      {"arithmetic on a wildcard",
       one_block({{Name{0}, wildcard_a}},
                 {IAdd{.dest = Name{1}, .ty = wildcard_a, .lhs = reg(0), .rhs = reg(0)}}),
       Mismatch{"%1: A = iadd.wrap  %0, %0", "iN or <N x iN>", "A"}},
      {"a wildcard condition", one_block({{Name{0}, wildcard_a}}, {MetaAssert{.condition = reg(0)}}),
       Mismatch{"!assert %0", "i1", "A"}},
      {"a wildcard cast",
       one_block({{Name{0}, wildcard_a}},
                 {Cast{.dest = Name{1}, .ty = i32, .value = reg(0), .variant = CastVariant::Bitcast}}),
       Mismatch{"%1: i32 = cast %0", "iN or fp or <K x iN> or <K x fp>", "A"}},
      {"a wildcard lane",
       one_block({{Name{0}, wildcards}}, {ICmp{.dest = Name{1},
                                               .ty = vec(IType{1}, 2),
                                               .lhs = reg(0),
                                               .rhs = reg(0),
                                               .variant = ICmpVariant::Eq}}),
       Mismatch{"%1: <2 x i1> = icmp.eq  %0, %0", "<2 x iN>", "<2 x B>"}},
      {"stepping into a wildcard element",
       one_block({},
                 {ExtractValue{.dest = Name{1}, .ty = i8, .aggregate = undef(wildcards), .indices = {0, 0}}}),
       Mismatch{"%1: i8 = extractvalue <2 x B> undef, i32 0, i32 0", "aggregate type", "B"}},
      {"an unknown result type",
       one_block({{Name{0}, i32}}, {IAdd{.dest = Name{1}, .ty = unknown, .lhs = reg(0), .rhs = reg(0)}}),
       Mismatch{"%1: " + unknown_text + " = iadd.wrap  %0, %0", "iN or <N x iN>", unknown_text}},
      {"a pointer index",
       one_block(
           {{Name{0}, ptr}},
           {MGetElementPtr{
               .dest = Name{1}, .ty = ptr, .in_ty = unknown, .base = reg(0), .indices = {reg(0), reg(0)}}}),
       Mismatch{"%1: ptr = getelementptr " + unknown_text + ",  %0, %0, %0", "iN", "ptr"}},
      {"stepping into an unknown type",
       one_block(
           {{Name{0}, ptr}, {Name{1}, i8}},
           {MGetElementPtr{
               .dest = Name{2}, .ty = ptr, .in_ty = unknown, .base = reg(0), .indices = {reg(1), reg(1)}}}),
       Mismatch{"%2: ptr = getelementptr " + unknown_text + ",  %0, %1, %1", "aggregate type", unknown_text}},
  });
}

// ---- Checks run ahead on several threads -------------------------------------------------------

namespace in_order {

// The module is built by hand: parsing would register the constants' types before the check, and
// the parser builds no result without a type.
// What one function of the generated module holds besides well-typed arithmetic.
enum class Fault { None, Mismatch, Interns, InternsThenMismatch, Throws };

// `failure` pairs the failing function's position with its message, taken from either a reported
// error or a thrown `logic_error`.
struct Run {
  std::vector<std::size_t> announced;  // the `before` calls, in order
  std::optional<std::pair<std::size_t, std::string>> failure;
  std::vector<std::string> registered;  // the registry's types, in order of registration
};

// With zero threads this is the reference: before(i), then check function i, stopping at the first
// failure. Any other count runs `type_check_in_order`, whose result must match the reference.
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

// Each run has its own registry with i32 and i64 registered first. Every function then differs
// only in the fault it holds, so the order of later registrations reflects only the checks.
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
    // Adding the i32 `%1` to an i64 result is the mismatch; `Interns` instead truncates a constant
    // of width 100+k. Each function's width is distinct and above 64, so the cast is valid, and
    // each one registers a type no other function names.
    if (faults[k] == Fault::Mismatch || faults[k] == Fault::InternsThenMismatch)
      body.push_back(IAdd{.dest = Name{next++}, .ty = i64, .lhs = reg(0), .rhs = reg(1)});
    // A result without a type is a broken invariant, thrown rather than reported.
    if (faults[k] == Fault::Throws) body.push_back(invoke(func_ptr(), {}, Name{next++}));
    // `Ret{reg(0)}` returns the i64 parameter, so the terminator itself never fails.
    function.return_type = i64;
    function.body[Label{0}] = BasicBlock{Label{0}, std::move(body), Ret{reg(0)}};
  }
  std::vector<const Function*> functions;
  for (const Function& function : built) functions.push_back(&function);
  Run out;
  auto before = [&](std::size_t i) { out.announced.push_back(i); };
  // A throw is credited to the last announced index, since `before(i)` precedes each check in both
  // paths.
  try {
    check(registry, functions, before, threads, out);
  } catch (const std::logic_error& thrown) {
    out.failure.emplace(out.announced.back(), thrown.what());
  }
  // Collects every identifier the registry holds, whether the fixture, a parse or a check added
  // it, so that two runs can be compared by contents and order.
  std::vector<Typeref> refs;
  registry.for_each([&](const Typeref& ref, const AnyType&) { refs.push_back(ref); });
  std::ranges::sort(refs);  // identifiers sort by issue time
  for (Typeref ref : refs) out.registered.push_back(text_of(registry.fmt(ref)));
  return out;
}

}  // namespace in_order

// The sequential loop's run is the reference. Each case must come out the same on 1, 2 and 8
// threads: the same `before` calls, the same failure, and the same types registered in the same
// order.
TEST(TypeCheckInOrder, ChecksAheadComeOutAsThePlainLoop) {
  using in_order::Fault;
  // Builds `count` fault-free functions and places each listed fault at its position.
  const auto with = [](std::size_t count, std::vector<std::pair<std::size_t, Fault>> at) {
    std::vector<Fault> faults(count, Fault::None);
    for (auto [k, fault] : at) faults[k] = fault;
    return faults;
  };
  // The cases cover two failures, where the first must win, registrations before, after and within
  // a failing function, registrations by every function, and a throw after a registration. "too
  // few to share out" has only 10 functions.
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
  // Every function registering gives more types than none at all, so the check really does intern
  // in that case.
  EXPECT_GT(in_order::run(cases[7].second, 0).registered.size(),
            in_order::run(cases[0].second, 0).registered.size());
  // The typeless invoke result at position 120 throws, and the message names it.
  const auto thrown = in_order::run(cases[8].second, 0).failure;
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, 120u);
  EXPECT_NE(thrown->second.find("without a type"), std::string::npos) << thrown->second;
}

}  // namespace
}  // namespace zodorov
