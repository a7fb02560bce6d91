// The grammar of the assembly text over the lexer's tokens: types, operands, instruction lines,
// terminators, function definitions and the item sequence. Each rule is built by one function and
// handed around boxed, so the rules of one file compose as plain templates and the files meet at a
// single indirect call.
//
// Rules read the token list by index through a `GrammarContext`, whose user state is the parse's
// `State`; every position in a recorded diagnostic is a token index (the driver maps it to bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zodorov/src/modules/function.hpp"
#include "zodorov/src/modules/parser/combinator.hpp"
#include "zodorov/src/modules/parser/state.hpp"
#include "zodorov/src/modules/parser/token.hpp"
#include "zodorov/src/modules/parser/token_stream.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// The keywords of the grammar that are no token kind of their own: identifier tokens whose word
// is exactly the spelling and that have no dotted suffix. They are not reserved.
#define ZV_ASM_KEYWORDS(X) \
  X(Define, "define")      \
  X(Ptr, "ptr")            \
  X(Vscale, "vscale")      \
  X(Times, "x")            \
  X(Packed, "packed") X(Undef, "undef") X(External, "external") X(Align, "align") X(Volatile, "volatile")
ZV_KEYWORD_ENUM(AsmKeyword, ZV_ASM_KEYWORDS);

}  // namespace zodorov

namespace zodorov::parser {

using GrammarContext = Context<TokenInput, State>;
template <class T>
using Rule = Boxed<GrammarContext, T>;

/// The identifier token of a keyword; it lives as long as the program.
const Token* keyword_token(AsmKeyword keyword);
/// The token of a kind without payload (punctuation, Void, Import, Newline).
const Token* bare_kind_token(TokenDiscriminants kind);

/// Reads the keyword, expected by its text.
inline auto keyword(AsmKeyword k) { return just_token(keyword_token(k)); }
/// Reads a token of a kind without payload, expected by its display form.
inline auto punct(TokenDiscriminants kind) { return just_token(bare_kind_token(kind)); }

/// The word with each of its dotted suffixes appended after a ".": a.b.c for the word a and the
/// suffixes b and c.
std::string joined_name(const Word& word);

// ---------------------------------------------------------------------------------------------
// Types.

/// A type, interned into the parse's registry the moment its form is complete (members before the
/// aggregate that holds them). Each call builds an independent instance of the recursive rule.
Rule<Typeref> type_parser();

// ---------------------------------------------------------------------------------------------
// Operands, constants, registers, labels and function names.

/// A register, an undefined value of a type, or an immediate constant.
Rule<Operand> operand_parser();
/// An integer constant, a floating-point constant or a function pointer.
Rule<AnyConst> constant_parser();
/// A register token, numbered in the current function; labelled "register".
Rule<Name> register_parser_a();
/// A block label, numbered in the current function; labelled "label".
Rule<Label> label_parser();

/// The name a definition gives its function, and whether it was written as a meta-function ("!").
struct FunctionName {
  std::string name;
  bool is_meta = false;
};
/// The name of an `Identifier` or `MetaIdentifier` token.
FunctionName function_name_parser(const Token& token);

// ---------------------------------------------------------------------------------------------
// Instruction lines.

using LineOperands = OperandList;
using LinePairs = std::vector<std::pair<Operand, Label>>;

/// One instruction line as written, before it is checked against its opcode.
struct InstructionLine {
  /// The destination register's text (without "%", not yet numbered) and its type.
  std::optional<std::pair<std::string_view, Typeref>> destination;
  ZoDorovOp op = ZoDorovOp::IAdd;
  Suffixes words;  // the dotted variant words after the mnemonic
  std::optional<Typeref> additional_type;
  /// A plain operand list, or the [operand, label] pairs when they were written.
  std::variant<LineOperands, LinePairs> operands;
  LabelList labels;
  std::optional<std::uint32_t> alignment;
  bool is_volatile = false;
};

/// Checks a line against its opcode and builds the instruction. Every misfit is recorded over the
/// line's tokens [start, end); after an error that stops the check the placeholder instruction
/// (!assert of i64 1) stands in, so the rest of the text is still read. Never fails.
ZoDorov instruction_rule(InstructionLine line, std::size_t start, std::size_t end, GrammarContext& c);

/// The alignment written after "align": 1 to 4294967295, else an error recorded over [start, end)
/// and the low 32 bits of the magnitude.
std::uint32_t alignment_value(const BigInt& value, std::size_t start, std::size_t end, GrammarContext& c);

/// One instruction line, checked and built.
Rule<ZoDorov> parse_instruction();

// ---------------------------------------------------------------------------------------------
// Terminators, function definitions and items.

Rule<ZvTerminator> parse_terminator();

/// A function definition, built into a `Function` with a fresh UUID; empties the register and
/// label numbering once the definition is complete.
Rule<Function> parse_function(Rule<ZoDorov> instruction, Rule<ZvTerminator> terminator);

/// The metadata words of a definition as written: at most two.
class Metadata {
 public:
  void push(const Token* word) { words_[size_++] = word; }
  std::size_t size() const { return size_; }
  std::span<const Token* const> all() const { return {words_.data(), size_}; }
  /// Two words of one kind, which the rules record.
  bool duplicate() const { return size_ == 2 && words_[0]->kind() == words_[1]->kind(); }

 private:
  std::array<const Token*, 2> words_{};
  std::size_t size_ = 0;
};

/// The block of a label, its instruction lines and its terminator.
BasicBlock make_block(Label label, std::vector<ZoDorov> instructions, ZvTerminator terminator);
/// The function of a complete definition, with a fresh UUID; empties the register and label
/// numbering. `words` are the metadata words as written.
Function make_function(GrammarContext& c, const Metadata& words, const Token& written_name,
                       std::optional<Typeref> returns, FunctionParams params, std::vector<BasicBlock> body);

/// Whether a type form can start with `token`.
bool can_start_type(const Token& token);

/// A top-level item: the text of an import statement, or a function.
struct Item {
  std::variant<std::string, Function> value;
};

/// Reads the items of a token stream, releasing the tokens of each item once it is read. The stage
/// failed when `errors` is not empty. `direct` reads the common items by `read_item_directly`
/// before trying the rules; without it every item is read by the rules.
[[nodiscard]] StageResult<Item> parse_items(TokenStream& tokens, State& state, bool direct = true);

/// The types the direct reading has met in one parse, by the tokens that spell them: a type written
/// again costs a comparison of its tokens instead of a lookup of each of its parts.
struct SpelledTypes {
  struct Spelling {
    std::vector<Token> tokens;
    Typeref ref;
  };
  // The types of nearly every line, by integer width, float kind and the pointer type.
  std::array<std::optional<Typeref>, 129> integers;
  std::array<std::optional<Typeref>, keyword_count<FType>> floats;
  std::optional<Typeref> pointer;
  // A few recent ones of the rest, newest last: wide integers and aggregates.
  std::vector<Spelling> basic;
  std::vector<Spelling> aggregates;
};

/// Reads one well-formed definition (with the line breaks around it) straight from the tokens at
/// `c.pos` into the item the rules would read there, appending it to `items`, with the same calls
/// on the state in the same order. Anything else, and every text the rules would record an error
/// for, it leaves to the rules: it then returns false with the position, the errors and every
/// answer the state will give as it found them. `types` lives as long as the parse.
bool read_item_directly(GrammarContext& c, std::vector<Item>& items, SpelledTypes& types);

}  // namespace zodorov::parser
