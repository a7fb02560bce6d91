/*
 * Tests the operand, label and function-name rules through a fixture that runs a rule over a text.
 * The fixture's registry, module and pending-name lists persist across runs within one test, so
 * numbers and placeholders given in one run carry into the next. Each test checks a value and its
 * display form, the placeholders and pending names left behind, or a rejection message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/parser/grammar_testing.hpp"

namespace zodorov::parser {
namespace {

class Operands : public GrammarFixture {
 protected:
  Rule<Operand> operand = operand_parser();

  // The operand `text` names, read whole, in its display form.
  std::string read(std::string_view text) {
    const auto run = this->run(operand, text);
    EXPECT_TRUE(run.complete()) << text << ": " << run.failure;
    // An empty string when nothing was read makes the comparison report a mismatch instead of
    // dereferencing an empty value.
    return run.value ? text_of(fmt_with(*run.value, &registry)) : std::string{};
  }
  Uuid pointer_target(std::string_view text) {
    const auto run = this->run(operand, text);
    EXPECT_TRUE(run.complete()) << text;
    // Works for either pointer kind; std::get throws when the text is not a function-pointer
    // constant.
    return std::visit([](const auto& p) { return p.uuid; },
                      std::get<FunctionPointer>(std::get<AnyConst>(*run.value)));
  }
};

TEST_F(Operands, ReadsRegistersUndefinedValuesAndConstants) {
  const struct {
    std::string_view text, display;
  } cases[] = {
      {"i32 undef", "i32 undef"},
      {"<4 x fp32> undef", "<4 x fp32> undef"},
      {"[2 x i8] undef", "[ 2 x i8 ] undef"},
      {"{i32, ptr} undef", "{i32, ptr} undef"},
      {"ptr undef", "ptr undef"},
      // Integer values are kept as written, whatever the width.
      {"i32 5", "i32 5"},
      {"i8 300", "i8 300"},
      {"i1 -1", "i1 -1"},
      {"i32 0x10", "i32 16"},
      {"fp32 1.5", "fp32 1.5"},
      {"fp64 2e10", "fp64 20000000000"},
  };
  for (const auto& k : cases) EXPECT_EQ(read(k.text), k.display) << k.text;
}

TEST_F(Operands, NumbersRegistersByFirstAppearance) {
  // A register takes the next number on its first appearance and keeps it: %1 is seen first so it
  // becomes %0, %0 becomes %1, and %1 again is %0.
  EXPECT_EQ(read("%1"), "%0");
  EXPECT_EQ(read("%0"), "%1");
  EXPECT_EQ(read("%1"), "%0");
  EXPECT_EQ(read("%x.y"), "%2");
  // A bare % is a register of its own and takes the next number, 3.
  EXPECT_EQ(read("%"), "%3");
}

TEST_F(Operands, FunctionPointersShareOnePlaceholderPerNameAndKind) {
  const Uuid f = pointer_target("ptr f");
  EXPECT_EQ(pointer_target("ptr f"), f);
  EXPECT_EQ(pointer_target("ptr f"), f);
  const Uuid external_f = pointer_target("ptr external f");
  EXPECT_NE(external_f, f);
  EXPECT_EQ(std::get<ExternalFunctionPointer>(
                std::get<FunctionPointer>(std::get<AnyConst>(*run(operand, "ptr external f").value)))
                .uuid,
            external_f);
  // A dotted name is one name; "external" read once is not given back.
  pointer_target("ptr math.abs");
  // The first external is the keyword, so the second is read as the identifier and becomes a
  // pending external name.
  pointer_target("ptr external external");
  // Pending internal names are f and math.abs, and pending external names are f and external, each
  // in order of first reference.
  ASSERT_EQ(pending_internal.entries().size(), 2u);
  EXPECT_EQ(pending_internal.entries()[0], std::pair(std::string("f"), f));
  EXPECT_EQ(pending_internal.entries()[1].first, "math.abs");
  ASSERT_EQ(pending_external.entries().size(), 2u);
  EXPECT_EQ(pending_external.entries()[1].first, "external");
}

TEST_F(Operands, FunctionsOfEarlierSourcesResolveAtOnce) {
  // Of two functions with one name, the first in UUID order answers.
  auto earlier = std::make_shared<Function>();
  earlier->uuid = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  earlier->name = "g";
  auto later = std::make_shared<Function>(*earlier);
  later->uuid = *Uuid::parse("00000000-0000-4000-8000-000000000002");
  // The later function is inserted first, so the answer follows UUID order, not insertion order.
  module.functions.emplace(later->uuid, later);
  module.functions.emplace(earlier->uuid, earlier);
  ExternalFunction h{Uuid::new_v4(), "h", {}, {}, {}};
  module.external_functions.emplace(h.uuid, h);

  EXPECT_EQ(pointer_target("ptr g"), earlier->uuid);
  EXPECT_EQ(pointer_target("ptr external h"), h.uuid);
  // A name only resolves among functions of its own kind.
  EXPECT_NE(pointer_target("ptr external g"), earlier->uuid);
  EXPECT_TRUE(pending_internal.empty());
  EXPECT_EQ(pending_external.entries().size(), 1u);
}

TEST_F(Operands, ReportsWhatWasDueWhereAnOperandFails) {
  // When the undef branch and a constant branch fail at one token, the message merges their
  // expectations, as for fp32 1; in ptr external the keyword is already consumed, so only an
  // identifier is expected.
  const Rejected cases[] = {
      {"5", "found '5' expected register, undef operand, or immediate operand"},
      {"undef", "found 'undef' expected register, undef operand, or immediate operand"},
      {"fp32 1", "found '1' expected 'undef', or token Decimal"},
      {"i32 1.5", "found '1.5' expected 'undef', or token Number"},
      {"ptr !f", "found '!f' expected 'undef', 'external', or token Identifier"},
      {"ptr %f", "found '%f' expected 'undef', 'external', or token Identifier"},
      {"ptr external", "found end of input expected token Identifier"},
  };
  expect_rejected<Operand>(operand, cases);
}

TEST_F(Operands, LabelsAreNumberedByFirstMentionAndFunctionNamesJoinTheirWords) {
  const Rule<Label> label = label_parser();
  // Labels are numbered like registers: a first mention takes the next number and repeats reuse
  // it.
  EXPECT_EQ(run(label, "block_7").value, Label{0});
  EXPECT_EQ(run(label, "a.b").value, Label{1});
  EXPECT_EQ(run(label, "block_7").value, Label{0});
  EXPECT_EQ(run(label, "!x").failure, "found '!x' expected label");

  constexpr std::string_view text = "math.abs.f";
  // The token holds a leading word, math, and its dotted suffixes; function_name_parser joins them
  // into one name.
  const Token plain =
      Token::make<TokenDiscriminants::Identifier>(Word{text.substr(0, 4), Suffixes(text.substr(4))});
  const Token meta = Token::make<TokenDiscriminants::MetaIdentifier>(Word{"f", Suffixes()});
  EXPECT_EQ(function_name_parser(plain).name, "math.abs.f");
  EXPECT_FALSE(function_name_parser(plain).is_meta);
  EXPECT_EQ(function_name_parser(meta).name, "f");
  EXPECT_TRUE(function_name_parser(meta).is_meta);
}

TEST_F(Operands, ReadingPtrAsATypeRegistersThePointerType) {
  pointer_target("ptr f");
  // The undef alternative is tried before the immediate one, so its type parser reads ptr as a
  // type, and the pointer type stays registered after that alternative fails.
  EXPECT_EQ(registry.len(), 1u);
}

}  // namespace
}  // namespace zodorov::parser
