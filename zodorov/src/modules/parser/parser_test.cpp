/*
 * Tests of `extend_module_from_string` on whole texts, run directly or through the testing helpers
 * `parse_ir`, `parse_ir_error` and `parser_errors`. They check diagnostics with byte offsets and
 * token texts, the order in which types reach the registry, how function names resolve against
 * earlier texts, register renumbering, what the module holds after each kind of failure, and the
 * log lines the parser writes. A `ParserLog` only records while it lives, so each test builds one
 * before the call whose lines it reads.
 */
#include "zodorov/src/modules/parser/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/parser/parser_testing.hpp"

namespace zodorov {
namespace {

using parser::extend_module_from_string;

// Throws instead of returning null, so a test that expected a parser error fails with the actual
// message. The returned reference lives only as long as `error`, which is why callers keep the
// `Error` in a named local.
const Error::ParserErrors& parser_errors_of(const Error& error) {
  const auto* errors = error.get_if<Error::ParserErrors>();
  if (errors == nullptr) throw std::logic_error("not a parser error: " + error.message());
  return *errors;
}

// Reads the first instruction of the first entry in `body`. Each `std::get` throws
// `bad_variant_access` unless that instruction is an `Invoke` of a constant internal function
// pointer, and the throw fails the test.
Uuid callee_of(const Function& f) {
  const ZoDorov& call = f.body.begin()->second.instructions.front();
  const auto& pointer = std::get<FunctionPointer>(std::get<AnyConst>(std::get<Invoke>(call).function));
  return std::get<InternalFunctionPointer>(pointer).uuid;
}

// The module already holds `f`, so the empty text must still verify the whole module and leave it
// with exactly one function.
TEST(Parser, AnEmptyTextAddsNothingAndVerifiesTheModule) {
  ParsedIr ir = parse_ir("define void f() { entry: trap }");
  EXPECT_TRUE(extend_module_from_string(ir.module, *ir.registry, ""));
  EXPECT_EQ(ir.module.functions.size(), 1u);
}

// Each text is rejected while lexing, so exactly one diagnostic comes back and no token texts.
// Example: "i0" spans bytes [0, 2); '$' sits at byte 25, just after "entry: "; the comment-only
// text is 18 bytes long, so its end-of-input diagnostic is the empty span [18, 18).
TEST(Parser, LexingErrorsStopBeforeTheGrammar) {
  const struct {
    std::string_view text;
    ParserError error;
  } cases[] = {
      {"i0", at(0, 2, "cannot create IType with width 0 (must be between 1 and 8388607)")},
      {"define void f() { entry: $ }",
       at(25, 26,
          "found '$' expected whitespace or comment, numeral, string literal, '(', ')', '{', '}', '[', ']', "
          "'<', "
          "'>', ',', ':', '=', '\\n', register, identifier or keyword or itype, or end of input")},
      {"  ; only a comment", at(18, 18,
                                "found end of input expected whitespace or comment, numeral, string literal, "
                                "'(', ')', '{', '}', '[', ']', '<', '>', ',', ':', '=', '\\n', register, or "
                                "identifier or keyword or itype")},
  };
  for (const auto& k : cases) {
    const Error error = parse_ir_error(k.text);
    const auto& errors = parser_errors_of(error);
    EXPECT_EQ(errors.errors, std::vector{k.error}) << k.text;
    EXPECT_TRUE(errors.tokens.empty()) << k.text;
  }
}

// The registry's types in identifier order, as text.
std::vector<std::string> type_texts(const TypeRegistry& registry) {
  std::vector<std::string> texts;
  registry.for_each(
      [&](const Typeref& ref, const AnyType&) { texts.push_back(fmt::format("{}", registry.fmt(ref))); });
  return texts;
}

// The `$` comes last in both texts, so everything before it lexes, whether the text is short or
// long enough to lex in chunks, and still no type may reach the registry.
TEST(Parser, ATextThatFailsToLexInternsNothing) {
  const std::string head = "define void f(%a: [2 x i16]) { entry: ret void }\n";
  // Enough functions that the text is lexed in several chunks while the grammar reads it.
  std::string filler;
  for (int f = 0; f < 3000; ++f)
    filler += fmt::format(
        "define i32 g{}(%a: i32) {{\nentry:\n  %b: i32 = iadd.wrap %a, i32 {}\n  ret %b\n}}\n", f, f);
  const std::string tail = "define {i8, ptr} h(%p: {i8, ptr}) { entry: ret %p }\n";
  // Types appear in the order the grammar first met them, each once however often it is used.
  // `i16` precedes the array because the element type is interned before the array built from it.
  const std::vector<std::string> staged_order{"i16", "[ 2 x i16 ]", "i32", "i8", "ptr", "{i8, ptr}"};

  for (const std::string& text : {head + "$\n", head + filler + tail + "$\n"}) {
    ParsedIr ir;
    const auto result = extend_module_from_string(ir.module, *ir.registry, text);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().get_if<Error::ParserErrors>()->tokens.empty());
    // The text size is streamed so the failing case can be told apart.
    EXPECT_EQ(ir.registry->len(), 0u) << text.size();
  }

  // A text that lexes hands its types over in the order the grammar met them, and its functions
  // name them by the registry's identifiers; a parse error does not take them back.
  ParsedIr ir = parse_ir(head + filler + tail);
  EXPECT_EQ(type_texts(*ir.registry), staged_order);
  for (const auto& [uuid, function] : ir.module.functions)
    for (const auto& [name, type] : function->params) EXPECT_TRUE(ir.registry->get(type)) << *function->name;
  ParsedIr failed;
  // The trailing "}" lexes but fails to parse, so staging has already been committed and the
  // registry keeps the same six types.
  ASSERT_FALSE(extend_module_from_string(failed.module, *failed.registry, head + filler + tail + "}\n"));
  EXPECT_EQ(type_texts(*failed.registry), staged_order);
}

TEST(Parser, ParseErrorsCarryTheTokenTextsAndByteOffsets) {
  // The text is 12 bytes long and the comment yields no token, so the only token is the newline
  // and end of input is reported at [12, 12).
  const Error only_newline = parse_ir_error("; a comment\n");
  EXPECT_EQ(
      only_newline.message(),
      "Parser errors occurred: [ParserError { file: None, start: 12, end: 12, message: \"found end of input "
      "expected import statement, or function definition\" }]");
  EXPECT_EQ(parser_errors_of(only_newline).tokens, std::vector<std::string>{"Newline"});

  // A custom error of an instruction covers its line with the blanks and comment after it.
  const std::string_view text =
      "define void f(%a: i32) {\n"
      "entry:\n"
      "  %x: i32 = iadd %a, %a ; sum\n"
      "  ret void\n"
      "}\n";
  // `iadd` lacks its variant suffix. The diagnostic spans bytes [34, 61): the line starts after
  // the 25-byte header and 7-byte "entry:\n" plus two blanks, and the span runs through " ; sum".
  const Error error = parse_ir_error(text);
  const auto& errors = parser_errors_of(error);
  EXPECT_EQ(errors.errors,
            std::vector{at(34, 61, "syntax error for iadd instruction: expected variant, got no variant")});
  EXPECT_EQ(text.substr(34, 61 - 34), "%x: i32 = iadd %a, %a ; sum");
  // Every token of the text is listed, including those after the error.
  ASSERT_EQ(errors.tokens.size(), 27u);
  EXPECT_EQ(errors.tokens[0], "Identifier(\"define\", [])");
  EXPECT_EQ(errors.tokens[13], "Register(\"x\")");
  EXPECT_EQ(errors.tokens[17], "InstrOp(IAdd, [])");
}

// A text of many token chunks is read as a stream; an error after the first chunks is located
// by byte offset all the same, with every token's text.
TEST(Parser, LongTextsParseAndLocateTheirErrors) {
  std::string text;
  for (int f = 0; f < 3000; ++f)
    text += fmt::format(
        "define i32 f{}(%a: i32) {{\nentry:\n  %b: i32 = iadd.wrap %a, i32 {}\n  ret %b\n}}\n", f, f);
  ParsedIr ir = parse_ir(text);
  EXPECT_EQ(ir.module.functions.size(), 3000u);

  const std::string broken = text + "define void g() {\nentry:\n  %x: i32 = iadd %a, %a\n  ret void\n}\n";
  const Error error = parse_ir_error(broken);
  const auto& errors = parser_errors_of(error);
  // The offset of the broken line in the full text: offsets stay absolute even though the text is
  // lexed in many chunks.
  const std::size_t line = broken.find("%x: i32");
  ASSERT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.errors[0].start, line);
  EXPECT_EQ(errors.errors[0].message, "syntax error for iadd instruction: expected variant, got no variant");
  // Each generated function lexes to 28 tokens and the broken definition to 24, so the token list
  // covers the whole text.
  EXPECT_EQ(errors.tokens.size(), 3000u * 28 + 24);
}

TEST(Parser, ReportsEveryCustomErrorInOrderButOnlyTheSyntaxErrorOfAnAbandonedDefinition) {
  const std::string_view text =
      "define void hidden hidden f() { entry: trap }\n"
      "define void g(%a: i8) { entry: %b: [0 x i8] = ineg.x %a\ntrap }\n"
      "define void cc cc h() { entry: }\n";
  // The first two definitions give three custom errors, reported in text order. The third fails
  // with a syntax error at "}" because its block has no terminator, and its duplicate `cc` error
  // is dropped with it.
  const auto errors = parser_errors(text);
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], at(12, 26, "duplicate visibility metadata"));
  EXPECT_EQ(text.substr(errors[0].start, errors[0].end - errors[0].start), "hidden hidden ");
  EXPECT_EQ(errors[1].message, "array size must be a positive non-zero integer");
  EXPECT_EQ(text.substr(errors[1].start, errors[1].end - errors[1].start), "[0 x i8] ");
  EXPECT_EQ(errors[2].message, "syntax error for ineg instruction: expected no variant, got variant");
  EXPECT_EQ(text.substr(errors[2].start, errors[2].end - errors[2].start), "%b: [0 x i8] = ineg.x %a");
  // The third definition's duplicate metadata went with it.
  EXPECT_EQ(errors[3].message,
            "found '}' expected '\\n', token Register, token InstrOp, 'Branch', 'Trap', 'Jump', or 'Ret'");
  EXPECT_EQ(text.substr(errors[3].start), "}\n");
}

TEST(Parser, RejectsImportsAnywhereWithoutTouchingTheModule) {
  ParsedIr ir;
  const auto result = extend_module_from_string(ir.module, *ir.registry,
                                                "define void f() { entry: trap }\nimport \"math\\n\"\n");
  ASSERT_FALSE(result);
  const auto& errors = parser_errors_of(result.error());
  EXPECT_EQ(errors.errors,
            std::vector{at(0, 0, "import statements are not supported when parsing from string: math\n")});
  EXPECT_EQ(errors.tokens.size(), 14u);
  // The import makes the whole text fail before insertion, so even the valid `f` ahead of it is
  // not added.
  EXPECT_TRUE(ir.module.functions.empty());
}

// Covers a reference to a later function, one to itself and one to an earlier function, all
// resolved after the parse.
TEST(Parser, ResolvesFunctionPointersToFunctionsOfTheText) {
  const ParsedIr ir = parse_ir(
      "define void a() { entry: invoke ptr b\nret void }\n"
      "define void b() { entry: invoke ptr b\nret void }\n"
      "define ptr c() { entry: invoke ptr a\nret ptr a }\n");
  const Uuid a = ir.function("a").uuid;
  const Uuid b = ir.function("b").uuid;
  EXPECT_EQ(callee_of(ir.function("a")), b);  // defined further down
  EXPECT_EQ(callee_of(ir.function("b")), b);  // itself
  EXPECT_EQ(callee_of(ir.function("c")), a);
  // A returned pointer names the function too, not its placeholder.
  const auto& ret = std::get<Ret>(ir.function("c").body.at(Label{0}).terminator);
  EXPECT_EQ(ret.value, Operand(AnyConst(FunctionPointer(InternalFunctionPointer{a}))));
}

TEST(Parser, ReportsUnresolvedAndAmbiguousNames) {
  {
    // Each scope installs its own log, and the previous sink comes back when the scope ends.
    ParserLog log;
    const Error error = parse_ir_error("define void f() { entry: invoke ptr g\nret void }");
    EXPECT_EQ(
        error.message(),
        "The internal function `g` was referenced but not defined within the module as either an internal or "
        "external function.");
    EXPECT_EQ(log.lines.back(), (ParserLog::Line{log::Level::Error, "Unresolved internal function: \"g\""}));
  }
  {
    ParserLog log;
    const Error error =
        parse_ir_error("define void f() { entry: invoke ptr external h\ninvoke ptr external k\nret void }");
    // Unresolved external names are joined in order of first reference.
    EXPECT_EQ(
        error.message(),
        "The external function `h, k` was referenced but not defined within the module as either an internal "
        "or external function.");
    EXPECT_EQ(log.lines.back(),
              (ParserLog::Line{log::Level::Error, "Unresolved external functions: [\"h\", \"k\"]"}));
  }
  {
    ParserLog log;
    // Referring to a name that two functions carry makes resolution fail with `FunctionNameTaken`.
    const Error error =
        parse_ir_error("define void f() { entry: trap }\ndefine void f() { entry: invoke ptr f\nret void }");
    EXPECT_EQ(error.kind(), Error::Kind::FunctionNameTaken);
    EXPECT_EQ(error.message(), "A function with the name `f` already exists in the module.");
    EXPECT_EQ(log.lines.back(),
              (ParserLog::Line{log::Level::Error, "Multiple functions found with the same name: f"}));
  }
  // Two functions of one name are fine while nothing refers to the name.
  EXPECT_EQ(
      parse_ir("define void f() { entry: trap }\ndefine void f() { entry: trap }").module.functions.size(),
      2u);
}

TEST(Parser, NamesOfEarlierTextsResolveToTheirFunctionsFirst) {
  ParsedIr ir = parse_ir("define void f() { entry: trap }");
  const Uuid first = ir.function("f").uuid;
  // The resolver looks in the module before the text, so `g` calls the `f` added by the first
  // text, not the new `f`. Both `f`s then stay in the module, giving three functions.
  ASSERT_TRUE(extend_module_from_string(ir.module, *ir.registry,
                                        "define void g() { entry: invoke ptr f\nret void }\n"
                                        "define void f() { entry: trap }"));
  EXPECT_EQ(callee_of(ir.function("g")), first);
  EXPECT_EQ(ir.module.functions.size(), 3u);

  // The external function is put straight into the module, and the new text resolves `external
  // puts` against it.
  ExternalFunction puts{Uuid::new_v4(), "puts", {}, {}, {}};
  ir.module.external_functions.emplace(puts.uuid, puts);
  ASSERT_TRUE(extend_module_from_string(ir.module, *ir.registry,
                                        "define void h() { entry: invoke ptr external puts\nret void }"));
}

TEST(Parser, RenumbersRegistersAndRejectsUndefinedOnes) {
  // Registers are numbered by first mention: params %b = 0, %a = 1, then %c = 2, so `lhs` (%a) is
  // 1 and `rhs` (%b) is 0.
  const ParsedIr ir =
      parse_ir("define i32 f(%b: i32, %a: i32) { entry: %c: i32 = iadd.wrap %a, %b\nret %c }");
  const auto& add = std::get<IAdd>(ir.function("f").body.at(Label{0}).instructions[0]);
  EXPECT_EQ(add.dest, Name{2});
  EXPECT_EQ(add.lhs, Operand(Name{1}));
  EXPECT_EQ(add.rhs, Operand(Name{0}));

  ParsedIr module;
  // An undefined register fails before insertion, so the module stays empty.
  const auto result =
      extend_module_from_string(module.module, *module.registry, "define i32 f() { entry: ret %nowhere }");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::UndefinedName);
  EXPECT_TRUE(module.module.functions.empty());
}

TEST(Parser, AFailedVerificationLeavesTheNewFunctionsInTheModule) {
  ParserLog log;
  ParsedIr ir;
  // A function without blocks parses but fails verification. Insertion has already happened, so
  // the function stays, and the failure is logged with the error's message.
  const auto result = extend_module_from_string(ir.module, *ir.registry, "define void f() { }");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Error::Kind::MissingEntryBlock);
  EXPECT_EQ(ir.module.functions.size(), 1u);
  EXPECT_EQ(log.lines.back(),
            (ParserLog::Line{log::Level::Error, "Module verification failed: " + result.error().message()}));
}

// 100,000 levels of struct nesting and 100,000 call arguments must parse without exhausting the
// stack; unclosed nesting gives a single diagnostic.
TEST(Parser, HugeNestingAndLongLinesParseWithoutExhaustingTheStack) {
  constexpr int size = 100'000;
  std::string nested = "define void f(%a: ";
  nested.append(size, '{');
  nested += "i8";
  nested.append(size, '}');
  nested += ") { entry: ret void }";
  EXPECT_NO_THROW(parse_ir(nested));

  std::string call = "define void g(%a: i8) { entry: invoke ptr g";
  for (int i = 0; i < size; ++i) call += ", %a";
  call += "\nret void }";
  const ParsedIr ir = parse_ir(call);
  EXPECT_EQ(std::get<Invoke>(ir.function("g").body.at(Label{0}).instructions[0]).args.size(),
            std::size_t{size});

  // Unclosed nesting fails cleanly.
  std::string unclosed = "define void f(%a: ";
  unclosed.append(size, '[');
  EXPECT_EQ(parser_errors(unclosed).size(), 1u);
}

// Large texts are renumbered on threads ahead of the loop that adds their functions; a caller still
// sees the loop's records and its first failure, whatever fails after it.
TEST(Parser, RenumberingAheadStopsWhereTheLoopStops) {
  enum class Item { Sound, Undefined, Import };
  auto text_of_items = [](const std::vector<Item>& items) {
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (items[k] == Item::Import) {
        text += "import \"m\"\n";
        continue;
      }
      // Each definition chains 50 `iadd.wrap` instructions, enough work to be renumbered ahead of
      // the loop that adds the functions.
      text += "define i32 f" + std::to_string(k) + "(%a: i32) { entry: %v0: i32 = iadd.wrap %a, %a\n";
      for (int i = 1; i < 50; ++i)
        text += "%v" + std::to_string(i) + ": i32 = iadd.wrap %v" + std::to_string(i - 1) + ", %a\n";
      text += items[k] == Item::Undefined ? "ret %nowhere }\n" : "ret %v49 }\n";
    }
    return text;
  };
  auto with = [](std::vector<std::pair<std::size_t, Item>> at) {
    // 120 sound definitions, with the listed positions replaced.
    std::vector<Item> items(120, Item::Sound);
    for (auto [k, item] : at) items[k] = item;
    return items;
  };
  // Each case pairs its items with the index of the first failing item, or 120 when none fails.
  const std::vector<std::pair<std::vector<Item>, std::size_t>> cases = {
      {with({}), 120},
      {with({{90, Item::Undefined}}), 90},
      {with({{3, Item::Undefined}, {100, Item::Undefined}}), 3},
      {with({{80, Item::Import}, {100, Item::Undefined}}), 80},
      {with({{60, Item::Undefined}, {100, Item::Import}}), 60},
  };
  for (const auto& [items, stop] : cases) {
    SCOPED_TRACE(stop);
    ParserLog log;
    ParsedIr ir;
    const auto result = extend_module_from_string(ir.module, *ir.registry, text_of_items(items));
    std::size_t added = 0;
    for (const auto& line : log.lines) added += line.message.starts_with("Adding function");
    // A function is announced before it is renumbered; an import is not announced.
    EXPECT_EQ(added, stop + (stop < items.size() && items[stop] == Item::Undefined));
    if (stop == items.size()) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(ir.module.functions.size(), items.size());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(ir.module.functions.empty());
    if (items[stop] == Item::Undefined) {
      // The failing function alone gives the same error: its names are its own.
      ParsedIr alone;
      auto single =
          extend_module_from_string(alone.module, *alone.registry, text_of_items({Item::Undefined}));
      ASSERT_FALSE(single.has_value());
      EXPECT_EQ(result.error().message(), single.error().message());
      EXPECT_EQ(result.error().kind(), Error::Kind::UndefinedName);
    } else {
      // An import fails as a diagnostic at [0, 0), whatever fails after it.
      EXPECT_EQ(parser_errors_of(result.error()).errors,
                std::vector{at(0, 0, "import statements are not supported when parsing from string: m")});
    }
  }
}

}  // namespace
}  // namespace zodorov
