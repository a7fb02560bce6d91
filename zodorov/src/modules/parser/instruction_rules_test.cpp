/*
 * Tests the instruction line rule by reading single lines and checking the record it builds and
 * the errors it records. The fixture runs `parse_instruction` through `GrammarFixture::run`.
 * `read` then turns the result into its debug text, with each type identifier swapped for the
 * type's own text, and collects the recorded messages. The tests cover well-formed lines of each
 * opcode shape, stopping errors that yield the placeholder, clauses and variant words that are
 * recorded while the line keeps its record, the token ranges of diagnostics, and where the line
 * syntax stops reading.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/parser/grammar_testing.hpp"

namespace zodorov::parser {
namespace {

// Adds the instruction rule and a `read` that gives each line's outcome as comparable strings.
class InstructionRules : public GrammarFixture {
 protected:
  // Built once per fixture and reused by every case; each `run` lexes its text into the fixture's
  // own token buffer before applying it.
  Rule<ZoDorov> line = parse_instruction();

  // One line's outcome: `instruction` stays empty when the rule yields no value, and `errors` and
  // `diagnostics` hold the same entries, with and without their token ranges.
  struct Read {
    std::string instruction;  // debug form, types by their text
    std::vector<std::string> errors;
    std::vector<Diagnostic> diagnostics;
  };

  // Expects the rule to consume the whole text, so a line whose syntax stops early fails here.
  // That is why the syntax-stop test calls `run` directly.
  Read read(std::string_view text) {
    const auto run = this->run(line, text);
    EXPECT_TRUE(run.complete()) << text << ": " << run.failure;
    Read out;
    out.diagnostics = run.errors;
    for (const Diagnostic& d : run.errors) out.errors.push_back(d.message);
    // A failed rule has no record to show, so only the errors are returned.
    if (!run.value) return out;
    fmt::memory_buffer buffer;
    write_debug(fmt::appender(buffer), *run.value);
    // Type identifiers differ from run to run; show the types themselves.
    const std::string debug = fmt::to_string(buffer);
    // Matches `Typeref(` followed by a 36-character hexadecimal-and-dash identifier, with the
    // identifier as group 1. The regex is static so it is compiled once for all reads.
    static const std::regex typeref(R"(Typeref\(([0-9a-f-]{36})\))");
    std::string shown;
    auto last = debug.cbegin();
    // Rebuilds the text piece by piece: the debug text between the previous match and this one,
    // then the registry's text for the matched type. `last` marks the end of the previous match,
    // and the tail after the final match is appended below.
    for (std::sregex_iterator m(debug.begin(), debug.end(), typeref), end; m != end; ++m) {
      shown.append(last, (*m)[0].first);
      shown += text_of(registry.fmt(Typeref{*Uuid::parse((*m)[1].str())}));
      last = (*m)[0].second;
    }
    out.instruction = shown.append(last, debug.cend());
    return out;
  }
};

// The debug form of the record `instruction_rule` returns when a check or the build stops: a meta
// assert on the 64-bit constant 1.
constexpr std::string_view placeholder =
    "MetaAssert(MetaAssert { condition: Imm(Int(IConst { ty: IType { num_bits: 64 }, value: 1 })) })";

TEST_F(InstructionRules, BuildTheRecordOfEachOpcodeShape) {
  const struct {
    std::string_view line, instruction;
  } cases[] = {
      // The destination is numbered after the operand registers of its line.
      {"%a: i32 = iadd.wrap %b, %c",
       "IAdd(IAdd { dest: %2, ty: i32, lhs: Reg(%0), rhs: Reg(%1), variant: Wrap })"},
      {"%q: i8 = idiv.signed %a, i8 3",
       "IDiv(IDiv { dest: %1, ty: i8, lhs: Reg(%0), rhs: Imm(Int(IConst { ty: IType { num_bits: 8 }, value: "
       "3 })), "
       "signedness: Signed })"},
      {"%n: i1 = not %a", "INot(INot { dest: %1, ty: i1, value: Reg(%0) })"},
      {"%w: i64 = load.acquire %p, align 8, volatile",
       "MLoad(MLoad { dest: %1, ty: i64, addr: Reg(%0), alignement: Some(8), ordering: Some(Acq), volatile: "
       "true })"},
      {"%w: i64 = load %p",
       "MLoad(MLoad { dest: %1, ty: i64, addr: Reg(%0), alignement: None, ordering: None, volatile: false "
       "})"},
      {"store.seq_cst %p, i32 7, align 4",
       "MStore(MStore { addr: Reg(%0), value: Imm(Int(IConst { ty: IType { num_bits: 32 }, value: 7 })), "
       "alignement: "
       "Some(4), ordering: Some(SeqCst), volatile: false })"},
      {"%m: ptr = alloca i32 1, align 4294967295",
       "MAlloca(MAlloca { dest: %0, ty: ptr, count: Imm(Int(IConst { ty: IType { num_bits: 32 }, value: 1 "
       "})), "
       "alignement: Some(4294967295) })"},
      {"%e: ptr = getelementptr {i32, i8}, %p",
       "MGetElementPtr(MGetElementPtr { dest: %1, ty: ptr, in_ty: {i32, i8}, base: Reg(%0), indices: [] })"},
      {"%e: ptr = getelementptr i8, %p, %a",
       "MGetElementPtr(MGetElementPtr { dest: %2, ty: ptr, in_ty: i8, base: Reg(%0), indices: [Reg(%1)] })"},
      {"invoke %p", "Invoke(Invoke { function: Reg(%0), args: [], dest: None, ty: None, cconv: None })"},
      {"%r: i32 = invoke %p, %a, %b",
       "Invoke(Invoke { function: Reg(%0), args: [Reg(%1), Reg(%2)], dest: Some(%3), ty: Some(i32), cconv: "
       "None })"},
      {"%v: i32 = phi [%a, left], [i32 undef, entry]",
       "Phi(Phi { dest: %1, ty: i32, values: [(Reg(%0), block_0), (Undef(i32), block_1)] })"},
      {"%s: i32 = select %a, %b, %c",
       "Select(Select { dest: %3, condition: Reg(%0), true_value: Reg(%1), false_value: Reg(%2), ty: i32 })"},
      {"%t: i64 = cast.sext %a", "Cast(Cast { dest: %1, ty: i64, value: Reg(%0), variant: SExt })"},
      {"%i: {i32} = insertvalue %s, %a, i8 0",
       "InsertValue(InsertValue { dest: %2, ty: {i32}, aggregate: Reg(%0), value: Reg(%1), indices: [0] })"},
      {"!assume %a", "MetaAssume(MetaAssume { condition: Reg(%0) })"},
      {"%d: i1 = !isdef %a", "MetaIsDef(MetaIsDef { dest: %1, ty: i1, operand: Reg(%0) })"},
      {"%x: fp64 = !prob.var %a", "MetaProb(MetaProb { dest: %1, ty: fp64, operand: Variance(Reg(%0)) })"},
      {"%f: i32 = !forall", "MetaForall(MetaForall { dest: %0, ty: i32 })"},
      {"%k: i64 = !analysis.icnt i32 -3",
       "MetaAnalysisStat(MetaAnalysisStat { dest: %0, ty: i64, statistic: "
       "InstructionCount(InstructionFlags(META | "
       "SIMPLE)) })"},
      {"%k: i64 = !analysis.icnt i32 65536",
       "MetaAnalysisStat(MetaAnalysisStat { dest: %0, ty: i64, statistic: "
       "InstructionCount(InstructionFlags(0x0)) })"},
      {"%k: i64 = !analysis.excnt",
       "MetaAnalysisStat(MetaAnalysisStat { dest: %0, ty: i64, statistic: ExecutionCount })"},
      {"%k: i64 = !analysis.term.funcexit",
       "MetaAnalysisStat(MetaAnalysisStat { dest: %0, ty: i64, statistic: TerminationBehavior(FunctionExit) "
       "})"},
      // Labels are numbered as they are read, and a label may be named align.
      {"%k: i64 = !analysis.term.reach exit, left, align",
       "MetaAnalysisStat(MetaAnalysisStat { dest: %0, ty: i64, statistic: "
       "TerminationBehavior(ReachAny([block_0, block_1, block_2])) })"},
  };
  // The state is cleared before each case so register and label numbering start again at 0.
  for (const auto& k : cases) {
    state.clear();
    const Read got = read(k.line);
    EXPECT_EQ(got.instruction, k.instruction) << k.line;
    // `front()` is only evaluated when the check fails, that is, when at least one error was
    // recorded.
    EXPECT_TRUE(got.errors.empty()) << k.line << ": " << got.errors.front();
  }
}

// Each case lists every recorded message in order and what the line still yields.
TEST_F(InstructionRules, ReportEveryMisfitWithItsMessage) {
  const struct {
    std::string_view line;
    std::vector<std::string> errors;
    // Defaults to the placeholder so that cases with a stopping error need only their messages.
    std::string_view instruction = placeholder;  // what the line still yields
  } cases[] = {
      // Only the first stopping error of a line is reported, in step order.
      {"iadd i32, %a, %b", {"syntax error for iadd instruction: unexpected additional type"}},
      {"%e: ptr = getelementptr %p", {"syntax error for getelementptr instruction: missing additional type"}},
      {"%e: ptr = getelementptr i8,",
       {"arity mismatch for getelementptr instruction: expected at least 1 operand for indices, got 0"}},
      {"%s: i32 = select [%a, l], [%b, m]",
       {"syntax error for select instruction: only 'phi' instructions can use the [operand, label] syntax, "
        "use "
        "operands separated by commas instead"}},
      {"%v: i32 = phi %a, %b",
       {"syntax error for phi instruction: expected [operand, label] pairs, got operands separated by commas "
        "instead"}},
      {"phi",
       {"syntax error for phi instruction: expected [operand, label] pairs, got operands separated by commas "
        "instead"}},
      {"phi [%a, l]", {"syntax error for phi instruction: missing destination register"}},
      {"%x: i32 = store %p, %v",
       {"syntax error for store instruction: destination register specified where none expected"}},
      {"%x: i1 = !assert %c",
       {"syntax error for !assert instruction: destination register specified where none expected"}},
      {"ineg %a", {"syntax error for ineg instruction: missing destination register"}},
      {"%x: i32 = iadd.wrap %a, %b l", {"syntax error for iadd instruction: unexpected label list"}},
      {"%x: i32 = iadd %a, %b", {"syntax error for iadd instruction: expected variant, got no variant"}},
      {"%x: i32 = and.wrap %a, %b", {"syntax error for and instruction: expected no variant, got variant"}},
      {"%x: i32 = iadd.wrap.ssat %a, %b",
       {"arity mismatch for iadd instruction variant: expected 1 variant operands, got 2"}},
      {"%x: i32 = load.acquire.release %p",
       {"arity mismatch for load instruction variant: expected at most 1 variant operand, got 2"}},
      {"%x: i32 = iadd.wrap %a", {"arity mismatch for iadd instruction: expected 2 operands, got 1"}},
      {"%x: i32 = !forall %a", {"arity mismatch for !forall instruction: expected 0 operands, got 1"}},
      {"invoke",
       {"arity mismatch for invoke instruction: expected at least 1 operand (function pointer), got 0"}},
      {"%x: i32 = insertvalue %s, %a",
       {"arity mismatch for insertvalue instruction: expected aggregate, value, and at least one index, got "
        "2"}},
      {"%x: i32 = extractvalue %s",
       {"arity mismatch for extractvalue instruction: expected aggregate and at least one index, got 1"}},
      // Misplaced clauses go on: the line keeps its own record, without them.
      {"%x: i32 = iadd.wrap %a, %b, align 4, volatile",
       {"alignment specifier is only valid for load, store and alloca instructions, got iadd instruction",
        "volatile specifier is only valid for load and store instructions, got iadd instruction"},
       "IAdd(IAdd { dest: %2, ty: i32, lhs: Reg(%0), rhs: Reg(%1), variant: Wrap })"},
      {"%x: ptr = alloca i32 1, volatile",
       {"volatile specifier is only valid for load and store instructions, got alloca instruction"},
       "MAlloca(MAlloca { dest: %0, ty: ptr, count: Imm(Int(IConst { ty: IType { num_bits: 32 }, value: 1 "
       "})), "
       "alignement: None })"},
      // The alignment value is checked first, while the line is read; its low bits are kept.
      {"%x: i32 = iadd %a, %b, align 0",
       {"invalid alignment value: must be between 1 and 4294967295, got 0",
        "syntax error for iadd instruction: expected variant, got no variant"}},
      {"%w: i8 = load %p, align -8",
       {"invalid alignment value: must be between 1 and 4294967295, got -8"},
       "MLoad(MLoad { dest: %1, ty: i8, addr: Reg(%0), alignement: Some(8), ordering: None, volatile: false "
       "})"},
      {"%w: i8 = load %p, align 4294967297",
       {"invalid alignment value: must be between 1 and 4294967295, got 4294967297"},
       "MLoad(MLoad { dest: %1, ty: i8, addr: Reg(%0), alignement: Some(1), ordering: None, volatile: false "
       "})"},
      // Bad indices are reported one by one and left out.
      {"%v: i8 = extractvalue %s, %a, i32 -1, i64 4294967296, fp32 1.0, i8 7",
       {"index 0 must be an integer immediate", "index 1 must be non-negative",
        "index 2 is too large to fit in u32", "index 3 must be an integer immediate"},
       "ExtractValue(ExtractValue { dest: %2, ty: i8, aggregate: Reg(%0), indices: [7] })"},
      // Meta-probabilities: an unknown kind goes on as xpt, then the operand count stops.
      {"%v: fp64 = !prob.foo %a, %b",
       {"unknown meta-probability variant: foo (expected one of: prb, xpt, var)",
        "arity mismatch for meta-probability variant xpt: expected 1 operands, got 2"}},
      // Analysis statistics.
      {"%v: i64 = !analysis", {"syntax error for !analysis instruction: expected variant, got no variant"}},
      {"%v: i64 = !analysis.term",
       {"arity mismatch for !analysis instruction variant: expected 2 variant operands, got 1"}},
      {"%v: i64 = !analysis.icnt.x",
       {"arity mismatch for !analysis instruction variant: expected 1 variant operands, got 2"}},
      {"%v: i64 = !analysis.foo",
       {"unknown analysis statistic op: foo (expected one of: icnt, excnt, term)"}},
      {"%v: i64 = !analysis.term.reach",
       {"syntax error for !analysis.term.reach: expected at least 1 label"}},
      {"%v: i64 = !analysis.term.blockexit exit",
       {"syntax error for !analysis instruction: unexpected label list"}},
      {"%v: i64 = !analysis.term.exit",
       {"unknown termination scope variant: exit (expected one of: blockexit, funcexit, reach)"}},
      {"%v: i64 = !analysis.term.reach %a exit",
       {"arity mismatch for !analysis.term: expected 0 operands, got 1"}},
      {"%v: i64 = !analysis.icnt", {"arity mismatch for !analysis.icnt: expected 1 operand, got 0"}},
      {"%v: i64 = !analysis.icnt %a", {"type error for !analysis.icnt: expected integer immediate operand"}},
      {"%v: i64 = !analysis.excnt %a", {"arity mismatch for !analysis.excnt: expected 0 operands, got 1"}},
  };
  // The whole message list is compared, so both the number and the order of messages matter. In
  // `align -8` the kept alignment is 8, the magnitude's low bits. In `align 4294967297`, which is
  // 2^32 + 1, it is 1. With `align 0`, the alignment message comes first because the clause is
  // validated while the line is parsed, before the instruction rules run.
  for (const auto& k : cases) {
    state.clear();
    const Read got = read(k.line);
    EXPECT_EQ(got.errors, k.errors) << k.line;
    EXPECT_EQ(got.instruction, k.instruction) << k.line;
  }
}

// An unknown word of a kind with a fallback records one message and the record is still built,
// with the kind's fallback from the variant table in its place.
TEST_F(InstructionRules, UnknownVariantWordsGoOnWithTheKindsFallback) {
  const struct {
    std::string_view line, error, fallback;
  } cases[] = {
      {"%x: i8 = isub.WRAP %a, %b",
       "unknown overflow signedness policy: WRAP (expected one of: wrap, ssat, usat, strap, utrap)",
       "variant: Wrap"},
      {"%x: i8 = irem.x %a, %b", "unknown signedness variant: x (expected one of: signed, unsigned)",
       "signedness: Unsigned"},
      {"%x: i1 = icmp.x %a, %b",
       "unknown integer comparison variant: x (expected one of: eq, ne, ugt, uge, ult, ule, sgt, sge, slt, "
       "sle)",
       "variant: Eq"},
      {"%x: i8 = isht.x %a, %b", "unknown integer isht variant: x (expected one of: lsl, lsr, asr, rol, ror)",
       "variant: Asr"},
      {"%x: i1 = fcmp.x %a, %b",
       "unknown floating-point comparison variant: x (expected one of: oeq, ogt, oge, olt, ole, one, ueq, "
       "ugt, uge, "
       "ult, ule, une, ord)",
       "variant: One"},
      {"%x: i8 = cast.widen %a",
       "unknown cast variant: widen (expected one of: trunc, zext, sext, fptrunc, fpext, fptoui, fptosi, "
       "uitofp, "
       "sitofp, ptrtoint, inttoptr, bitcast)",
       "variant: Trunc"},
      {"store.x %p, %a",
       "unknown memory ordering variant: x (expected one of: unordered, monotonic, acquire, release, "
       "acq_rel, "
       "seq_cst)",
       "ordering: Some(AcqRel)"},
      {"%x: fp64 = !prob.x %a", "unknown meta-probability variant: x (expected one of: prb, xpt, var)",
       "operand: ExpectedValue(Reg(%0))"},
  };
  // Exactly one message is expected, showing that the build went on past the unknown word.
  for (const auto& k : cases) {
    const Read got = read(k.line);
    EXPECT_EQ(got.errors, std::vector<std::string>{std::string(k.error)}) << k.line;
    // Only checks that the fallback field's text appears somewhere in the debug form; the rest of
    // the record is not compared.
    EXPECT_NE(got.instruction.find(k.fallback), std::string::npos) << k.line << ": " << got.instruction;
  }
}

// Diagnostics carry token index ranges. The alignment check reports the range of its own clause,
// while the instruction rules report the range from the line's first token to where the line
// ended.
TEST_F(InstructionRules, ErrorsSpanTheLineAndTheAlignmentItsClause) {
  using Diagnostics = std::vector<Diagnostic>;
  // Tokens: %w : i8 = load %p , align 0 , volatile
  const Diagnostics alignment = {{6, 9, "invalid alignment value: must be between 1 and 4294967295, got 0"}};
  // The alignment clause starts at its comma, token 6, and covers `,` `align` `0`. The range ends
  // at 9, where the comma before `volatile` begins.
  EXPECT_EQ(read("%w: i8 = load %p, align 0, volatile").diagnostics, alignment);
  const Diagnostics misplaced = {
      {0, 8, "volatile specifier is only valid for load and store instructions, got ineg instruction"}};
  // The line has 8 tokens and the volatile clause is accepted by the syntax, so the
  // misplaced-clause message spans the whole line, 0 to 8.
  EXPECT_EQ(read("%x: i8 = ineg %a, volatile").diagnostics, misplaced);
}

// Uses `run` directly because these lines leave tokens unread, which `read` would count as a
// failure. Each case still has a value, because `instruction_rule` returns a record or the
// placeholder once a mnemonic is read. `read` is the number of tokens consumed before the first
// one the line grammar cannot place: in the load case the clauses must come as alignment then
// volatile, so `, align 4` is left after `volatile`. In the getelementptr case, the missing comma
// leaves everything after the mnemonic unread.
TEST_F(InstructionRules, TheLineSyntaxStopsAtWhatItCannotPlace) {
  const struct {
    std::string_view line;
    std::size_t read;
  } cases[] = {
      {"%x: i32 = iadd.wrap %a, %b,", 8},           // a trailing comma
      {"%x: i32 = iadd.wrap %a %b", 6},             // %b is no label
      {"%v: i32 = phi [%a, l1] [%b, l2]", 10},      // pairs need their comma
      {"%v: i32 = load %p, volatile, align 4", 8},  // the clauses in the wrong order
      {"%e: ptr = getelementptr i8 %p, i64 1", 5},  // no comma after the additional type
  };
  // `ASSERT_TRUE` ends the test at the first case that yields nothing, since `read` is meaningless
  // without a value.
  for (const auto& k : cases) {
    const auto run = this->run(line, k.line);
    ASSERT_TRUE(run.value) << k.line;
    EXPECT_EQ(run.read, k.read) << k.line;
  }
  // Lines the rule rejects report its furthest failure. Here that is the colon expected after
  // `%x`, not a missing mnemonic at the start. `ret` is neither a register nor an instruction
  // mnemonic, so the third line fails at its first token.
  EXPECT_EQ(run(line, "%x = iadd.wrap %a, %b").failure, "found '=' expected ':'");
  EXPECT_EQ(run(line, "%v: i32 = load %p, align").failure, "found end of input expected token Number");
  EXPECT_EQ(run(line, "ret %x").failure, "found 'Ret' expected token Register, or token InstrOp");
}

}  // namespace
}  // namespace zodorov::parser
