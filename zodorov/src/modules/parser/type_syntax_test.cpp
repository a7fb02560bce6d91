/*
 * Exercises the type grammar through a fixture that builds the rule once and interns into one
 * registry for all the runs of a test. Each form is read and compared by its registered display
 * form. Out-of-range counts are checked for their recorded error and the count 1, and malformed
 * text for its failure message. The registry itself is checked for the order in which types are
 * interned and for its size. Because the registry persists across the runs of a test, a second
 * reading of equal text can be checked to intern nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/parser/grammar_testing.hpp"
#include "zodorov/src/utils/log.hpp"

namespace zodorov::parser {
namespace {

class TypeSyntax : public GrammarFixture {
 protected:
  Rule<Typeref> type = type_parser();

  // The registered text form of the type `text` names, which must be read whole.
  std::string display(std::string_view text) {
    // `this->` selects the fixture's run, which the local being declared would otherwise hide
    // inside its own initializer.
    const auto run = this->run(type, text);
    EXPECT_TRUE(run.complete()) << text << ": " << run.failure;
    EXPECT_TRUE(run.errors.empty()) << text;
    return run.value ? text_of(registry.fmt(*run.value)) : std::string{};
  }
};

TEST_F(TypeSyntax, ReadsEveryFormAndReadsItsDisplayFormBack) {
  const struct {
    std::string_view text, display;
  } cases[] = {
      {"i32", "i32"},
      {"fp64", "fp64"},
      {"ptr", "ptr"},
      {"<4 x i32>", "<4 x i32>"},
      {"<vscale 2 x fp64>", "<vscale 2 x fp64>"},
      {"<0x10 x i8>", "<16 x i8>"},
      {"<+3 x ptr>", "<3 x ptr>"},
      {"[16 x i8]", "[ 16 x i8 ]"},
      {"[4 x [4 x fp32]]", "[ 4 x [ 4 x fp32 ] ]"},
      {"{i32, ptr}", "{i32, ptr}"},
      {"packed {i8, i32}", "packed {i8, i32}"},
      {"{}", "{}"},
      {"packed {}", "packed {}"},
      {"[65535 x i8]", "[ 65535 x i8 ]"},
      {"<65535 x i8>", "<65535 x i8>"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(display(k.text), k.display) << k.text;
    // The display form is text of the same type, and a second occurrence interns nothing new.
    const std::size_t registered = registry.len();
    EXPECT_EQ(display(k.display), k.display) << k.text;
    EXPECT_EQ(run(type, k.text).value, run(type, k.display).value) << k.text;
    // Counted after both readings, so equal types must map to entries that already exist.
    EXPECT_EQ(registry.len(), registered) << k.text;
  }
  // Packing is part of a struct type's identity: the empty struct and the empty packed struct
  // intern apart.
  EXPECT_NE(run(type, "{}").value, run(type, "packed {}").value);
}

TEST_F(TypeSyntax, CountsOutOfRangeAreRecordedAndReadAsOne) {
  // Token ranges: a lane count spans its numeral, an array count the whole array form.
  const struct {
    std::string_view text;
    Diagnostic error;
    std::string_view display;
  } cases[] = {
      {"[0 x i32]", {0, 5, "array size must be a positive non-zero integer"}, "[ 1 x i32 ]"},
      {"[-2 x i32]", {0, 5, "array size must be a positive non-zero integer"}, "[ 1 x i32 ]"},
      {"[65536 x i8]", {0, 5, "array size too large: maximum allowed is 65535, got 65536"}, "[ 1 x i8 ]"},
      {"<0 x i32>", {1, 2, "vector size must be a positive non-zero integer"}, "<1 x i32>"},
      {"<vscale -1 x i32>", {2, 3, "vector size must be a positive non-zero integer"}, "<vscale 1 x i32>"},
      {"<65536 x i8>", {1, 2, "vector size too large: maximum allowed is 65535, got 65536"}, "<1 x i8>"},
  };
  // Worked ranges: in "[0 x i32]" the five tokens '[', '0', 'x', 'i32' and ']' give 0 to 5; in
  // "<vscale -1 x i32>" the numeral is token 2, giving 2 to 3.
  for (const auto& k : cases) {
    const auto run = this->run(type, k.text);
    ASSERT_TRUE(run.complete()) << k.text;
    EXPECT_EQ(run.errors, std::vector<Diagnostic>{k.error}) << k.text;
    EXPECT_EQ(text_of(registry.fmt(*run.value)), k.display) << k.text;
  }
}

TEST_F(TypeSyntax, RejectsWhatHasNoForm) {
  // A vector's element goes through the basic-type rule, which names no expectation, hence
  // "expected something else". An identifier that is neither 'ptr' nor 'packed' fails all three
  // forms at once.
  const Rejected cases[] = {
      // A vector's element is a primary basic type only.
      {"<4 x <4 x i32>>", "found '<' expected something else"},
      {"<4 x [2 x i8]>", "found '[' expected something else"},
      {"<4 x {i32}>", "found '{' expected something else"},
      // No leading or trailing comma.
      {"{i32,}", "found '}' expected primary type, array type, or struct type"},
      {"{,i32}", "found ',' expected primary type, array type, struct type, or '}'"},
      // Keywords are whole words without suffixes; counts are integer numerals.
      {"<4 xi32>", "found 'xi32' expected 'x'"},
      {"ptr.a", "found 'ptr.a' expected primary type, array type, or struct type"},
      {"<4.0 x i8>", "found '4.0' expected 'vscale', or token Number"},
      {"[4 x\ni8]", "found '\\n' expected primary type, array type, or struct type"},
      {"label", "found 'label' expected primary type, array type, or struct type"},
      // A count recorded on the way is dropped with the form that fails.
      {"<0 x i32", "found end of input expected '>'"},
      {"[0 x i32", "found end of input expected ']'"},
  };
  expect_rejected<Typeref>(type, cases);
}

TEST_F(TypeSyntax, InternsMembersBeforeTheirAggregateAndKeepsWhatAFailedFormRegistered) {
  std::vector<std::string> registered;
  auto previous = log::install(
      [&](log::Level, std::string_view, std::string_view message) { registered.emplace_back(message); },
      log::Level::Debug, "zodorov::types");
  run(type, "[2 x {i32, ptr}]");
  run(type, "[3 x fp16");
  // The previous sink is reinstalled before any assertion can end the test early, so no installed
  // logger keeps a reference to the local vector.
  log::install(previous);

  // Five messages: i32, ptr, the struct and the array from the first text, then fp16 from the
  // second. fp16 is interned as the element before the missing ']' fails the array form, and it
  // stays registered.
  ASSERT_EQ(registered.size(), 5u);
  const std::string_view order[] = {"i32", "ptr", "{i32, ptr}", "[ 2 x {i32, ptr} ]", "fp16"};
  for (std::size_t i = 0; i < registered.size(); ++i)
    EXPECT_TRUE(registered[i].starts_with(fmt::format("New type encountered {}.", order[i])))
        << registered[i];
}

TEST_F(TypeSyntax, NestsWithoutALimit) {
  constexpr int depth = 100'000;
  std::string structs(depth, '{');
  structs += "i8";
  structs.append(depth, '}');
  std::string arrays;
  for (int i = 0; i < depth; ++i) arrays += "[1 x ";
  arrays += "i8";
  arrays.append(depth, ']');

  const auto nested_structs = run(type, structs);
  EXPECT_TRUE(nested_structs.complete());
  const auto nested_arrays = run(type, arrays);
  EXPECT_TRUE(nested_arrays.complete());
  // Both inputs share the one i8, then add 100,000 struct types and 100,000 array types, one per
  // level: 2 × 100,000 + 1 entries.
  EXPECT_EQ(registry.len(), 2u * depth + 1);
}

}  // namespace
}  // namespace zodorov::parser
