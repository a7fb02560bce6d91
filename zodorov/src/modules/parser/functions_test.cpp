/*
 * Tests how function definitions are read, through the parser_testing helpers. parse_ir builds a
 * ParsedIr, whose function and type lookups the assertions compare against. parser_errors returns
 * the recorded errors, each a range with a message, which `at` builds for comparison. A ParserLog
 * made before a parse collects that parse's log lines. The cases cover the parsed shape
 * (parameters, metadata, labels, terminators), where line breaks may stand, the positions of
 * syntax errors, duplicates that are recorded while reading goes on, meta-function checks and an
 * empty body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/fmt.hpp"
#include "zodorov/src/modules/parser/parser_testing.hpp"

namespace zodorov {
namespace {

// Gives the label numbers in the order the body iterates its entries, so tests can compare the set
// and order of blocks against a plain list.
std::vector<std::uint32_t> labels_of(const Function& f) {
  std::vector<std::uint32_t> labels;
  for (const auto& [label, block] : f.body) labels.push_back(label.value);
  return labels;
}

// Formats the terminator of the block with the given label as text through the registry; `at`
// throws when no block has that label, which fails the test.
std::string terminator_of(const ParsedIr& ir, const Function& f, std::uint32_t label) {
  return text_of(fmt(f.body.at(Label{label}).terminator, ir.registry.get()));
}

TEST(FunctionDefinitions, ReadTheExampleIntoItsBlocksLabelsAndNames) {
  const ParsedIr ir = parse_ir(
      "define i32 hidden fastcc clamp(%n: i32, %p: ptr) {\n"
      "entry:\n"
      "%c: i1 = icmp.eq %n, i32 0\n"
      "branch %c, done, loop\n"
      "loop:\n"
      "jump done\n"
      "done: ret %n\n"
      "}\n");
  const Function& f = ir.function("clamp");
  ASSERT_EQ(f.params.size(), 2u);
  // Parameters are numbered as registers in the order written, so %n is Name 0 and %p is Name 1.
  EXPECT_EQ(f.params[0], std::pair(Name{0}, ir.type("i32")));
  EXPECT_EQ(f.params[1], std::pair(Name{1}, ir.type("ptr")));
  EXPECT_EQ(f.return_type, ir.type("i32"));
  EXPECT_EQ(f.visibility, Visibility::Hidden);
  EXPECT_EQ(f.cconv, CallingConvention(CallingConvention::Kind::FastC));
  EXPECT_FALSE(f.is_meta);
  EXPECT_TRUE(f.wildcard_types.empty());
  EXPECT_FALSE(f.reserved_id);
  // The high nibble of byte 6 is the UUID version field, which is 4 for a randomly generated
  // identifier.
  EXPECT_EQ(f.uuid.bytes[6] >> 4, 4);  // a random identifier

  // entry is label 0, done 1 (first read in the branch), loop 2.
  EXPECT_EQ(labels_of(f), (std::vector<std::uint32_t>{0, 1, 2}));
  for (const auto& [label, block] : f.body) EXPECT_EQ(block.label, label);
  const BasicBlock& entry = f.body.at(Label{0});
  ASSERT_EQ(entry.instructions.size(), 1u);
  // The destination %c is numbered 2 because the two parameters already took 0 and 1; the expected
  // text matches fmt's spacing exactly.
  EXPECT_EQ(text_of(fmt(entry.instructions[0], *ir.registry)), "%2: i1 = icmp.eq  %0, i32 0");
  EXPECT_EQ(destination(entry.instructions[0]), Name{2});
  // Labels print as block_N, so done (1) and loop (2) appear as block_1 and block_2.
  EXPECT_EQ(terminator_of(ir, f, 0), "branch %2, block_1, block_2");
  EXPECT_EQ(terminator_of(ir, f, 1), "ret %0");
  EXPECT_EQ(terminator_of(ir, f, 2), "jump label block_1");
  // The done block holds only its ret, written on the label's own line.
  EXPECT_TRUE(f.body.at(Label{1}).instructions.empty());
}

TEST(FunctionDefinitions, AcceptLineBreaksOnlyWhereTheyMayStand) {
  // Each text must parse without throwing. Line breaks and comments may stand between items and
  // around the body. A line or terminator may share its label's line. A definition may return a
  // pointer to itself.
  const std::string_view accepted[] = {
      "define void f() { entry: ret void }",
      "define void f() {\nentry:\nret void\n}",
      "\n\n; leading comments\ndefine void f() { entry: trap }\n\n\n",
      "define void f() { entry: trap } define void g() { entry: trap }",
      "define void f() { entry: trap }\n; between\n\ndefine void g() { entry: trap }",
      "define i32 f(%a: i32, %b: i32) {\nentry: %x: i32 = iadd.wrap %a, %b ret %x\n}",
      "define i32 f(%a: i32, %b: i32) {\nentry:\n%x: i32 = iadd.wrap %a, %b\n%y: i32 = isub.wrap %x, %b\nret "
      "%y }",
      "define void f() {\nentry: jump exit\nexit: ret void\n}",
      "define void fastcc hidden f() { entry: ret void }",
      "define {i32, [2 x i8]} f(%v: {i32, [2 x i8]}) { entry: ret %v }",
      "define i1 f(%c: i1) { entry: branch %c, a, b\na: ret i1 1\nb: ret i1 0 }",
      "define ptr f() { entry: ret ptr f }",
  };
  // Streaming the text names the failing input in the test output.
  for (std::string_view text : accepted) EXPECT_NO_THROW(parse_ir(text)) << text;
}

TEST(FunctionDefinitions, SetMetadataAndNames) {
  const struct {
    std::string_view text;
    std::optional<Visibility> visibility;
    std::optional<CallingConvention> cconv;
    std::string_view name;
  } cases[] = {
      {"define void f() { entry: trap }", std::nullopt, std::nullopt, "f"},
      {"define void hidden fastcc f() { entry: trap }", Visibility::Hidden, CallingConvention::Kind::FastC,
       "f"},
      {"define void cc7 protected a.b() { entry: trap }", Visibility::Protected,
       CallingConvention::numbered(7), "a.b"},
  };
  for (const auto& k : cases) {
    const ParsedIr ir = parse_ir(k.text);
    // Each text defines exactly one function, so the module's first entry is it.
    const Function& f = *ir.module.functions.begin()->second;
    EXPECT_EQ(f.visibility, k.visibility) << k.text;
    EXPECT_EQ(f.cconv, k.cconv) << k.text;
    EXPECT_EQ(f.name, k.name) << k.text;
    // A void return leaves return_type empty.
    EXPECT_FALSE(f.return_type) << k.text;
  }
}

// Ranges count bytes from the start of the text. In the first case, "define void f()" ends at byte
// 14, so the misplaced newline is at [15, 16).
TEST(FunctionDefinitions, ReportMisplacedTokensWhereTheyStand) {
  const struct {
    std::string_view text;
    ParserError error;
  } cases[] = {
      {"define void f()\n{ entry: trap }", at(15, 16, "found '\\n' expected '{'")},
      {"define void f(%a: i32,) { entry: trap }", at(22, 24, "found ')' expected register")},
      {"define void default hidden fastcc f() { entry: trap }",
       at(27, 34, "found 'FastC' expected token Identifier, or token MetaIdentifier")},
      {"define void f() { default: trap }", at(18, 25, "found 'Default' expected '\\n', label, or '}'")},
      {"define void f() { entry: ret }",
       at(29, 30, "found '}' expected register, undef operand, immediate operand, or 'void'")},
      {"define void f(%c: i1) { entry: branch %c, a }", at(44, 45, "found '}' expected ','")},
      {"define void f() { entry: jump }", at(30, 31, "found '}' expected label")},
      // The target is label; done could start the next block.
      {"define void f() { entry: jump label done }", at(41, 42, "found '}' expected ':'")},
      // Two instruction lines on one line.
      {"define void f(%a: i1) {\nentry: %x: i1 = not %a %y: i1 = not %a\ntrap }",
       at(47, 49, "found '%y' expected ',', label, '\\n', 'Branch', 'Trap', 'Jump', or 'Ret'")},
      {"import", at(6, 6, "found end of input expected token StringLiteral")},
      {"import math", at(7, 11, "found 'math' expected token StringLiteral")},
      {"\n", at(1, 1, "found end of input expected import statement, or function definition")},
      {"define void f() { entry: trap } x",
       at(32, 33, "found 'x' expected '\\n', import statement, function definition, or end of input")},
  };
  // Each text must record exactly one error, equal in range and message.
  for (const auto& k : cases) EXPECT_EQ(parser_errors(k.text), std::vector{k.error}) << k.text;
}

TEST(FunctionDefinitions, RecordDuplicateMetadataOverTheWordsAndGoOn) {
  // The range starts at the first metadata word and spans both words of the duplicate pair;
  // reading goes on and the definition still parses.
  EXPECT_EQ(parser_errors("define void hidden hidden f() { entry: trap }"),
            std::vector{at(12, 26, "duplicate visibility metadata")});
  EXPECT_EQ(parser_errors("define void cc fastcc f() { entry: trap }"),
            std::vector{at(12, 22, "duplicate calling convention metadata")});
  // A syntax error later in the definition abandons it, and its recorded errors with it.
  EXPECT_EQ(
      parser_errors("define void hidden hidden f() { entry: }"),
      std::vector{
          at(39, 40,
             "found '}' expected '\\n', token Register, token InstrOp, 'Branch', 'Trap', 'Jump', or 'Ret'")});
}

TEST(FunctionDefinitions, LogWhetherTheMetaDeclarationFitsTheBody) {
  {
    // Each block has its own ParserLog, so `front()` is the first line of that block's parse
    // alone.
    ParserLog log;
    // A meta declaration without meta-instructions or wildcard types still parses as meta, with a
    // warning.
    const ParsedIr ir = parse_ir("define void !f() { entry: ret void }");
    EXPECT_TRUE(ir.function("f").is_meta);
    EXPECT_EQ(
        log.lines.front(),
        (ParserLog::Line{log::Level::Warn,
                         "Function 'f' is declared as a meta-function but does not use any meta-instructions "
                         "or wildcard types"}));
  }
  {
    ParserLog log;
    // Here `!g` uses !assert, so no warning is logged; the first line is the module addition.
    parse_ir("define void !g(%c: i1) { entry: !assert %c\nret void }");
    EXPECT_EQ(log.lines.front().message, "Adding function Some(\"g\") to module");
  }
  {
    ParserLog log;
    // A regular function using a meta-instruction fails the parse with this error kind and logs an
    // error line.
    const Error error = parse_ir_error("define void h(%c: i1) { entry: !assert %c\nret void }");
    EXPECT_EQ(error.kind(), Error::Kind::MetaInstructionInRegularFunction);
    EXPECT_EQ(
        log.lines.front(),
        (ParserLog::Line{log::Level::Error,
                         "Function 'h' should be declared as a meta-function (it uses meta-instructions or "
                         "has wildcard types)"}));
  }
  {
    // Of a text that does not lex, only its lexing errors are told, though the grammar read the
    // function before the lexer stopped.
    ParserLog log;
    // The trailing $ does not lex, which replaces the meta-function error with the lexing report.
    parse_ir_error("define void h(%c: i1) { entry: !assert %c\nret void }\n$");
    EXPECT_EQ(log.lines, (std::vector<ParserLog::Line>{
                             {log::Level::Error, "Lexing errors encountered in provided source string:"}}));
  }
}

TEST(FunctionDefinitions, NumberLabelsByFirstMention) {
  // A label first read as a target and written on a block afterwards is one block.
  const ParsedIr ir = parse_ir(
      "define i32 f() {\n"
      "entry: jump exit\n"
      "exit: ret i32 1\n"
      "}\n"
      "define void g() { start: jump start }\n");
  const Function& f = ir.function("f");
  // entry takes 0, and exit takes 1 from its mention in the jump, before its block is written.
  EXPECT_EQ(labels_of(f), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(terminator_of(ir, f, 1), "ret i32 1");
  // In g the block's own label is read first, so the jump back to start targets block 0.
  EXPECT_EQ(terminator_of(ir, ir.function("g"), 0), "jump label block_0");
}

// A second block under one label would take the place of the first, whose code would be lost:
// recorded over the second label as written, in text order among the other recorded errors, and
// reading goes on.
TEST(FunctionDefinitions, RecordALabelWrittenOnTwoBlocks) {
  // Builds the expected error: rfind finds the last occurrence of `second`, which is the second
  // block's label, and the range covers only the label's name.
  const auto label_twice = [](std::string_view text, std::string_view second, std::string_view name) {
    const std::size_t start = text.rfind(second);
    return at(start, start + name.size(),
              fmt::format("A basic block with label `{}` already exists in the function.", name));
  };
  const std::string_view branching =
      "define i32 f(%c: i1) {\nentry:\n  branch %c, L, M\nL:\n  ret i32 1\nM:\n  ret i32 2\nL:\n  ret i32 "
      "3\n}\n";
  EXPECT_EQ(parser_errors(branching), std::vector{label_twice(branching, "L:", "L")});
  const std::string_view entry = "define void f() {\nentry:\n  ret void\nentry:\n  ret void\n}";
  EXPECT_EQ(parser_errors(entry), std::vector{label_twice(entry, "entry:", "entry")});
  const std::string_view suffixed = "define void f() { a.b: jump a.b\na.b: ret void }";
  // Searching for "a.b: ret" skips the "a.b" inside the jump and finds the second block's label.
  EXPECT_EQ(parser_errors(suffixed), std::vector{label_twice(suffixed, "a.b: ret", "a.b")});

  // Errors of the block's own lines come after it, and those of later definitions after those.
  const std::string_view many =
      "define void f(%a: i8) {\nentry: trap\nentry: %b: [0 x i8] = ineg.x %a\ntrap\nentry: trap }\n"
      "define void hidden hidden g() { x: trap\nx: trap }\n";
  // Errors arrive in text order. The second entry label of f sits at [36, 41), since f's header
  // takes 24 bytes and "entry: trap\n" 12. Next come the two errors of the line under it, then the
  // third entry label, then g's duplicate visibility and duplicate x.
  const auto errors = parser_errors(many);
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0], at(36, 41, "A basic block with label `entry` already exists in the function."));
  EXPECT_EQ(errors[1].message, "array size must be a positive non-zero integer");
  EXPECT_EQ(errors[2].message, "syntax error for ineg instruction: expected no variant, got variant");
  EXPECT_EQ(errors[3], at(73, 78, "A basic block with label `entry` already exists in the function."));
  EXPECT_EQ(errors[4].message, "duplicate visibility metadata");
  EXPECT_EQ(errors[5], label_twice(many, "x: trap }", "x"));
}

TEST(FunctionDefinitions, AnEmptyBodyParsesAndFailsVerification) {
  ParsedIr ir;
  // The empty body parses; the failure comes afterwards, with the function already added to the
  // module.
  const auto result = parser::extend_module_from_string(ir.module, *ir.registry, "define void f() { }");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::MissingEntryBlock);
  ASSERT_EQ(ir.module.functions.size(), 1u);
  // The function stays in the module with no blocks.
  EXPECT_TRUE(ir.module.functions.begin()->second->body.empty());
}

}  // namespace
}  // namespace zodorov
