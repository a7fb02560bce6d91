/*
 * Pins down the error's contract: each kind's number, its full message with the fields filled in
 * order, the kind names, and copying and moving an error that holds parser diagnostics. It also
 * checks the quoted debug form of texts and lists. Messages are compared as whole strings, so any
 * change to a template, to a field's text form or to the escaping fails a case here.
 */
#include "zodorov/src/utils/error.hpp"

#include <gtest/gtest.h>

#include "zodorov/src/utils/debug.hpp"

namespace zodorov {
namespace {

// A known UUID, so that the two function-reference messages can be compared as exact texts.
const Uuid kUuid = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// One expectation: the error, the kind number it must report and the full message it must print.
struct MessageCase {
  Error error;
  Error::Kind kind;
  std::string message;
};

TEST(Error, EveryKindPrintsItsMessageWithFieldsInOrder) {
  // The table has one case per kind, plus a second UnresolvedFunction case for the external word.
  // The expected texts show each field's own text form: Name{3} as `%3`, Label{2} as `block_2`,
  // and string lists in debug form. The largest 64-bit count prints in full.
  const MessageCase cases[] = {
      {Error::DuplicateDefinition{Name{3}}, Error::Kind::DuplicateDefinition,
       "Multiple operations with shared destination target violate SSA requirements. The name `%3` is "
       "defined more than once within the same function."},
      {Error::MissingEntryBlock{}, Error::Kind::MissingEntryBlock,
       "By convention, the entrypoint basic block of a function must have label `label_0`. No such basic "
       "block was found."},
      {Error::UndefinedName{Name{7}}, Error::Kind::UndefinedName,
       "A operand refers to an undefined name: `%7`. This name was never defined in the module."},
      {Error::UndefinedInternalFunction{"main", kUuid}, Error::Kind::UndefinedInternalFunction,
       "An instruction of function `main` refers to an internal function referenced by "
       "`67e55044-10b1-426f-9247-bb680e5fe0c8` that is not defined within the module."},
      {Error::UndefinedExternalFunction{"f", kUuid}, Error::Kind::UndefinedExternalFunction,
       "An instruction of function `f` refers to an external function referenced by "
       "`67e55044-10b1-426f-9247-bb680e5fe0c8` that is not defined within the module."},
      {Error::UnsoundWildcardTypes{"g", {"A", "B"}, {"A"}}, Error::Kind::UnsoundWildcardTypes,
       "Unsound wildcard type usage in function `g`: expected wildcard types `[\"A\", \"B\"]`, but found "
       "`[\"A\"]`."},
      {Error::MetaOperand{}, Error::Kind::MetaOperand,
       "Meta operands are only available internally for properties and attributes constructions. They "
       "SHOULD NOT appear in regular instructions."},
      {Error::MisplacedPhi{Label{2}}, Error::Kind::MisplacedPhi,
       "Phi instructions must be the first instructions in a basic block or follow other phi "
       "instructions. The basic block `block_2` contains a phi instruction that is not the first "
       "instruction."},
      {Error::UndefinedBlock{Label{9}, "h"}, Error::Kind::UndefinedBlock,
       "The basic block `block_9` referenced in function `h` is not defined within the function."},
      {Error::MetaInstructionInRegularFunction{"k", "MetaForall { dest: Name(1) }"},
       Error::Kind::MetaInstructionInRegularFunction,
       "Meta instructions are only available internally for properties and attributes constructions. "
       "They SHOULD NOT appear in regular instructions. Function `k` contains a meta-instruction "
       "`MetaForall { dest: Name(1) }`."},
      {Error::TooManyBlocks{"f", 70000, 65535}, Error::Kind::TooManyBlocks,
       "Function `f` contains 70000 basic blocks, exceeding the maximum allowed of 65535."},
      {Error::TooManyBlockInstructions{Label{1}, "f", 18446744073709551615ull, 4},
       Error::Kind::TooManyBlockInstructions,
       "Basic block `block_1` in function `f` contains 18446744073709551615 instructions, exceeding the "
       "maximum allowed of 4."},
      {Error::TooManyInstructions{"f", 5, 4}, Error::Kind::TooManyInstructions,
       "Function `f` contains 5 instructions, exceeding the maximum allowed of 4."},
      {Error::TooManyParameters{"f", 5, 4}, Error::Kind::TooManyParameters,
       "Function `f` contains 5 parameters, exceeding the maximum allowed of 4."},
      {Error::TooManyWildcardTypes{"f", 5, 4}, Error::Kind::TooManyWildcardTypes,
       "Function `f` contains 5 wildcard types, exceeding the maximum allowed of 4."},
      {Error::DuplicateBlockLabel{Label{0}}, Error::Kind::DuplicateBlockLabel,
       "A basic block with label `block_0` already exists in the function."},
      {Error::FileNotAccessible{"/x.zv", "No such file or directory (os error 2)"},
       Error::Kind::FileNotAccessible,
       "The provided file `/x.zv` does not exist or is not accessible: No such file or directory (os error "
       "2)"},
      {Error::ParserErrors{{ParserError{std::nullopt, 4, 9, "found 'x'"}}, {"define", "x"}},
       Error::Kind::ParserErrors,
       "Parser errors occurred: [ParserError { file: None, start: 4, end: 9, message: \"found 'x'\" }]"},
      {Error::DuplicateFunctionName{"main"}, Error::Kind::DuplicateFunctionName,
       "A function with the name `main` already exists in the module."},
      {Error::UndefinedInternalFunctions{{"a", "b"}}, Error::Kind::UndefinedInternalFunctions,
       "The following internal functions were referenced but not defined within the module: [\"a\", \"b\"]"},
      {Error::FunctionNameTaken{"main"}, Error::Kind::FunctionNameTaken,
       "A function with the name `main` already exists in the module."},
      {Error::UnresolvedFunction{false, "f"}, Error::Kind::UnresolvedFunction,
       "The internal function `f` was referenced but not defined within the module as either an internal "
       "or external function."},
      {Error::UnresolvedFunction{true, "a, b"}, Error::Kind::UnresolvedFunction,
       "The external function `a, b` was referenced but not defined within the module as either an "
       "internal or external function."},
      {Error::TypeMismatch{"%1 = iadd.wrap i32 %0, %0", "i32", "i64"}, Error::Kind::TypeMismatch,
       "Type mismatch in instruction `%1 = iadd.wrap i32 %0, %0`: expected type `i32`, but found type "
       "`i64`."},
      {Error::IndexOutOfBounds{4, "[ 4 x i32 ]", 3, "extractvalue"}, Error::Kind::IndexOutOfBounds,
       "The provided index `4` is out of bounds for type `[ 4 x i32 ]` with maximum index `3` in "
       "instruction `extractvalue`."},
  };
  // Each message is checked twice, through `message()` and through the fmt formatter, and the two
  // must agree.
  for (const auto& [error, kind, message] : cases) {
    EXPECT_EQ(error.kind(), kind) << message;
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(fmt::format("{}", error), message);
  }
}

TEST(Error, KindsAreNumberedInDeclarationOrderAndNamed) {
  // Default-constructed records are enough here, because only the variant index is read. 0, 17 and
  // 23 are the first kind, ParserErrors and the last kind in the table.
  EXPECT_EQ(static_cast<int>(Error(Error::DuplicateDefinition{}).kind()), 0);
  EXPECT_EQ(static_cast<int>(Error(Error::ParserErrors{}).kind()), 17);
  EXPECT_EQ(static_cast<int>(Error(Error::IndexOutOfBounds{}).kind()), 23);
  // The name comes from the kind table, not from the record's contents.
  EXPECT_EQ(Error(Error::TypeMismatch{}).kind_name(), "TypeMismatch");
}

TEST(Error, ParserErrorsListEveryDiagnosticInOrderAndKeepTheTokens) {
  // The first diagnostic's message holds a quote and a backslash, and it has no file. The second
  // has a file, and its message holds a single quote.
  Error error = Error::ParserErrors{
      {ParserError{std::nullopt, 0, 1, "say \"hi\"\\"}, ParserError{std::string{"a.zv"}, 2, 3, "it's"}},
      {"define", "%0"}};
  // Through the C++ escaping, the message shows the quote and the backslash each escaped once and
  // the single quote left as it is. The file prints as None or Some("a.zv").
  EXPECT_EQ(
      error.message(),
      "Parser errors occurred: [ParserError { file: None, start: 0, end: 1, message: \"say \\\"hi\\\"\\\\\" "
      "}, ParserError { file: Some(\"a.zv\"), start: 2, end: 3, message: \"it's\" }]");
  // The copy constructor builds a new record, so `copy` keeps the tokens after `error` has been
  // moved out.
  Error copy = error;
  Error moved = std::move(error);
  ASSERT_NE(copy.get_if<Error::ParserErrors>(), nullptr);
  EXPECT_EQ(copy.get_if<Error::ParserErrors>()->tokens, (std::vector<std::string>{"define", "%0"}));
  EXPECT_EQ(copy.message(), moved.message());
  // `get_if` gives null for any kind other than the one held.
  EXPECT_EQ(moved.get_if<Error::TypeMismatch>(), nullptr);
  // An error is a single pointer, as its header states.
  EXPECT_EQ(sizeof(Error), sizeof(void*));
  // An empty diagnostic list still prints its brackets.
  EXPECT_EQ(Error(Error::ParserErrors{}).message(), "Parser errors occurred: []");
}

TEST(DebugForm, TextsAreQuotedWithEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u00e9\u4e2d\U0001F600 x", "\"\u00e9\u4e2d\U0001F600 x\""},  // printable non-ASCII as itself
      {"\u00a0\u200b\u2028\ue000", R"("\u{a0}\u{200b}\u{2028}\u{e000}")"},
      {"\xff"
       "a\xc3",
       "\"\ufffda\ufffd\""},  // bytes that are not UTF-8
  };
  for (const auto& [text, quoted] : cases) {
    fmt::memory_buffer buffer;
    // The text is written into a memory buffer through fmt's appender, as a message would write
    // it.
    write_debug(fmt::appender(buffer), text);
    EXPECT_EQ(fmt::to_string(buffer), quoted);
  }
  // The empty string still prints as a pair of quotes inside the list.
  std::vector<std::string> names{"A", "B\"", ""};
  EXPECT_EQ(fmt::format("{}", debug_list(names)), R"(["A", "B\"", ""])");
}

}  // namespace
}  // namespace zodorov
