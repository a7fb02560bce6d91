// The direct reading of definitions: a well-formed definition read token by token into the same
// function the rules build, for the common shapes of every item, in one pass and without the
// rules' bookkeeping of alternatives and expectations.
//
// It reads what the rules would read, in their order, and asks the state what they would ask:
// registers and labels are numbered as the rules number them, function names go to the resolver as
// the rules hand them over, lines go through the same instruction rules, and the alternatives the
// rules try and drop on the way (a type tried as the additional type, or as an undefined value's
// before a constant) are tried here too. It gives up at the first token that does not fit, at every
// error and at every type not met before: the rules then read the definition from its start, with
// the numbering emptied, so they alone intern every new type (the registry keeps its order and its
// log lines) and report every error. What it leaves behind when it gives up is what the rules do
// again in the same order on the same tokens before they get further: the placeholders of names
// they resolve there.
#include <boost/container/small_vector.hpp>
#include <iterator>
#include <string>
#include <vector>

#include "zodorov/src/modules/parser/grammar.hpp"

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

// Deeper types are left to the rules, which continue on a fresh stack segment.
constexpr int max_type_depth = 32;

// The text a label or function name is numbered and resolved by, copied only when it has suffixes.
class WordText {
 public:
  explicit WordText(const Word& word) {
    if (word.suffixes.empty()) {
      view_ = word.word;
    } else {
      joined_ = joined_name(word);
      view_ = joined_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string joined_;
  std::string_view view_;
};

class Direct {
 public:
  Direct(GrammarContext& c, SpelledTypes& types) : c_(c), types_(types) {}

  std::optional<Function> definition();

 private:
  // The token at `c.pos + ahead`, or none past the end.
  [[gnu::always_inline]] const Token* peek(std::size_t ahead = 0) {
    const std::size_t pos = c_.pos + ahead;
    if (pos - window_start_ < window_.size()) [[likely]]
      return &window_[pos - window_start_].token;
    return refill(pos);
  }
  [[gnu::noinline]] const Token* refill(std::size_t pos) {
    window_ = c_.input.window(pos);
    window_start_ = pos;
    return window_.empty() ? nullptr : &window_.front().token;
  }
  [[gnu::always_inline]] bool next_is(K kind, std::size_t ahead = 0) {
    const Token* token = peek(ahead);
    return token != nullptr && token->is(kind);
  }
  bool next_is(AsmKeyword keyword, std::size_t ahead = 0) {
    const Token* token = peek(ahead);
    return token != nullptr && token->is(K::Identifier) && *token == *keyword_token(keyword);
  }
  [[gnu::always_inline]] bool eat(K kind) {
    if (!next_is(kind)) return false;
    ++c_.pos;
    return true;
  }
  bool eat(AsmKeyword keyword) {
    if (!next_is(keyword)) return false;
    ++c_.pos;
    return true;
  }
  // Gives up on the definition; every reader returns nothing from here on.
  std::nullopt_t stuck() {
    stuck_ = true;
    return std::nullopt;
  }
  bool next_can_start_type() {
    const Token* token = peek();
    return token != nullptr && can_start_type(*token);
  }

  std::optional<Typeref> known(const AnyType& type) {
    if (auto ref = c_.state.interned(type)) return ref;
    return stuck();
  }
  std::optional<std::uint16_t> count();
  std::optional<Typeref> type(int depth = 0);
  std::optional<Operand> operand();
  std::optional<Label> label();
  std::optional<ZoDorov> line();
  std::optional<ZvTerminator> terminator();
  std::optional<BasicBlock> block();

  // Whether the tokens at the position spell `spelling`.
  bool spells(const std::vector<Token>& spelling) {
    for (std::size_t i = 0; i < spelling.size(); ++i) {
      const Token* token = peek(i);
      if (token == nullptr || !(*token == spelling[i])) return false;
    }
    return true;
  }
  std::optional<Typeref> spelled(const std::vector<SpelledTypes::Spelling>& known_types) {
    for (const auto& spelling : known_types) {
      if (spells(spelling.tokens)) {
        c_.pos += spelling.tokens.size();
        return spelling.ref;
      }
    }
    return std::nullopt;
  }
  std::optional<Typeref> read_type(int depth);

  GrammarContext& c_;
  SpelledTypes& types_;
  std::span<const SpannedToken> window_;
  std::size_t window_start_ = 0;
  bool stuck_ = false;
};

// A lane or element count that the rules accept without an error; no match when the token is no
// number.
std::optional<std::uint16_t> Direct::count() {
  const Token* token = peek();
  if (token == nullptr || !token->is(K::Number)) return std::nullopt;
  const BigInt value = *token->get<K::Number>();
  if (value <= 0 || value > 65535) return stuck();
  ++c_.pos;
  return value.convert_to<std::uint16_t>();
}

// A type, failing where the rules fail: no match (reading nothing) when the tokens are no type.
std::optional<Typeref> Direct::type(int depth) {
  const Token* token = peek();
  if (token == nullptr || !can_start_type(*token)) return std::nullopt;
  // A basic type is one token, answered by its slot.
  std::optional<Typeref>* slot = nullptr;
  if (const auto itype = token->get<K::IType>()) {
    if (itype->num_bits < types_.integers.size()) slot = &types_.integers[itype->num_bits];
  } else if (const auto ftype = token->get<K::FType>()) {
    slot = &types_.floats[static_cast<std::size_t>(*ftype)];
  } else if (next_is(AsmKeyword::Ptr)) {
    slot = &types_.pointer;
  }
  if (slot != nullptr && slot->has_value()) {
    ++c_.pos;
    return *slot;
  }
  const bool basic = token->is(K::IType) || token->is(K::FType) || slot == &types_.pointer;
  auto& known_types = basic ? types_.basic : types_.aggregates;
  if (auto ref = spelled(known_types)) return ref;
  const std::size_t start = c_.pos;
  auto ref = read_type(depth);
  if (ref && slot != nullptr) {
    *slot = ref;
  } else if (ref) {
    // A few spellings are kept, the latest replacing the oldest, so a text of many types costs no
    // more than a text of a few.
    constexpr std::size_t kept = 12;
    if (known_types.size() == kept) known_types.erase(known_types.begin());
    std::vector<Token> spelling;
    for (std::size_t i = start; i < c_.pos; ++i) spelling.push_back(c_.input.at(i));
    known_types.push_back({std::move(spelling), *ref});
  }
  return ref;
}

std::optional<Typeref> Direct::read_type(int depth) {
  const Token* token = peek();
  if (depth > max_type_depth) return stuck();
  const std::size_t start = c_.pos;
  const auto no_match = [&]() -> std::optional<Typeref> {
    c_.pos = start;
    return std::nullopt;
  };
  const auto basic = [&](const Token& t) -> std::optional<PrimaryBasicType> {
    if (const auto itype = t.get<K::IType>()) return PrimaryBasicType(*itype);
    if (const auto ftype = t.get<K::FType>()) return PrimaryBasicType(*ftype);
    if (t == *keyword_token(AsmKeyword::Ptr)) return PrimaryBasicType(PtrType{});
    return std::nullopt;
  };
  if (auto primary = basic(*token)) {
    ++c_.pos;
    return known(AnyType(std::visit([](const auto& value) { return PrimaryType(value); }, *primary)));
  }
  if (eat(K::LAngle)) {
    const bool scalable = eat(AsmKeyword::Vscale);
    const auto lanes = count();
    if (!lanes || !eat(AsmKeyword::Times)) return stuck_ ? std::nullopt : no_match();
    const Token* element = peek();
    auto element_type = element != nullptr ? basic(*element) : std::nullopt;
    if (!element_type) return no_match();
    ++c_.pos;
    if (!eat(K::RAngle)) return no_match();
    return known(AnyType(PrimaryType(VectorType{
        std::move(*element_type), VcSize{scalable ? VcSize::Kind::Scalable : VcSize::Kind::Fixed, *lanes}})));
  }
  if (eat(K::LBracket)) {
    const Token* n = peek();
    if (n == nullptr || !n->is(K::Number)) return no_match();
    ++c_.pos;
    if (!eat(AsmKeyword::Times)) return no_match();
    const auto element = type(depth + 1);
    if (!element || !eat(K::RBracket)) return stuck_ ? std::nullopt : no_match();
    // The rules examine the count once the whole form is read.
    --c_.pos;
    const std::size_t end = c_.pos;
    c_.pos = start + 1;
    const auto elements = count();
    if (!elements) return std::nullopt;
    c_.pos = end + 1;
    return known(AnyType(ArrayType{*element, *elements}));
  }
  const bool packed = eat(AsmKeyword::Packed);
  if (!eat(K::LBrace)) return no_match();
  std::vector<Typeref> members;
  if (!eat(K::RBrace)) {
    while (true) {
      const auto member = type(depth + 1);
      if (!member) return stuck_ ? std::nullopt : no_match();
      members.push_back(*member);
      if (eat(K::RBrace)) break;
      if (!eat(K::Comma)) return no_match();
    }
  }
  return known(AnyType(StructType{std::move(members), packed}));
}

// An operand, when the next token starts one (a register or a type); no match, reading nothing,
// when it does not.
std::optional<Operand> Direct::operand() {
  const Token* token = peek();
  if (token == nullptr) return std::nullopt;
  if (const auto reg = token->get<K::Register>()) {
    ++c_.pos;
    return Operand(c_.state.get_register(*reg));
  }
  if (!can_start_type(*token)) return std::nullopt;
  // The rules try an undefined value first, so its type is asked for before any constant.
  const std::size_t start = c_.pos;
  const auto ty = type();
  if (!ty) return std::nullopt;
  if (eat(AsmKeyword::Undef)) return Operand(Undef{*ty});
  c_.pos = start;
  if (const auto itype = token->get<K::IType>()) {
    const Token* value = peek(1);
    if (value == nullptr || !value->is(K::Number)) return stuck();
    c_.pos += 2;
    return Operand(AnyConst(IConst{*itype, *value->get<K::Number>()}));
  }
  if (const auto ftype = token->get<K::FType>()) {
    const Token* value = peek(1);
    if (value == nullptr || !value->is(K::Decimal)) return stuck();
    c_.pos += 2;
    return Operand(AnyConst(FConst{*ftype, *value->get<K::Decimal>()}));
  }
  if (!eat(AsmKeyword::Ptr)) return stuck();
  const bool external = eat(AsmKeyword::External);
  const Token* name = peek();
  if (name == nullptr || !name->is(K::Identifier)) return stuck();
  ++c_.pos;
  const Uuid uuid = (*c_.state.resolver)(WordText(*name->get<K::Identifier>()).view(), external);
  if (external) return Operand(AnyConst(FunctionPointer(ExternalFunctionPointer{uuid})));
  return Operand(AnyConst(FunctionPointer(InternalFunctionPointer{uuid})));
}

std::optional<Label> Direct::label() {
  const Token* token = peek();
  if (token == nullptr || !token->is(K::Identifier)) return stuck();
  ++c_.pos;
  return c_.state.get_label(WordText(*token->get<K::Identifier>()).view());
}

// An instruction line starting at a register or a mnemonic, up to the token after it.
std::optional<ZoDorov> Direct::line() {
  const std::size_t start = c_.pos;
  InstructionLine line;
  if (const Token* reg = peek(); reg->is(K::Register)) {
    ++c_.pos;
    if (!eat(K::Colon)) return stuck();
    const auto ty = type();
    if (!ty || !eat(K::Equals)) return stuck();
    line.destination.emplace(*reg->get<K::Register>(), *ty);
  }
  const Token* op = peek();
  if (op == nullptr || !op->is(K::InstrOp)) return stuck();
  ++c_.pos;
  const OpWords words = *op->get<K::InstrOp>();
  line.op = words.op;
  line.words = words.words;

  // The additional type: a type followed by a comma. A type not followed by one is read again as
  // the first operand.
  if (next_can_start_type()) {
    const std::size_t at = c_.pos;
    const auto ty = type();
    if (stuck_) return std::nullopt;
    if (ty && eat(K::Comma)) {
      line.additional_type = *ty;
    } else {
      c_.pos = at;
    }
  }

  if (next_is(K::LBracket)) {
    // [operand, label] pairs; what else can stand there is left to the rules.
    LinePairs pairs;
    do {
      if (!eat(K::LBracket)) return stuck();
      auto value = operand();
      if (!value || !eat(K::Comma)) return stuck();
      const auto from = label();
      if (!from || !eat(K::RBracket)) return stuck();
      pairs.emplace_back(std::move(*value), *from);
    } while (next_is(K::Comma) && next_is(K::LBracket, 1) && eat(K::Comma));
    line.operands = std::move(pairs);
  } else {
    // Gathered on the stack, so the list is allocated once at its size rather than grown.
    boost::container::small_vector<Operand, 8> plain;
    if (auto first = operand()) {
      plain.push_back(std::move(*first));
      while (next_is(K::Comma)) {
        const Token* after = peek(1);
        if (after == nullptr || !(after->is(K::Register) || can_start_type(*after))) break;
        ++c_.pos;
        auto next = operand();
        if (!next) return stuck();
        plain.push_back(std::move(*next));
      }
    }
    if (stuck_) return std::nullopt;
    line.operands = LineOperands(
        std::vector<Operand>(std::make_move_iterator(plain.begin()), std::make_move_iterator(plain.end())));
  }
  // Labels after the operands are left to the rules.
  if (next_is(K::Identifier)) return stuck();

  const std::size_t errors = c_.errors().size();
  if (next_is(K::Comma) && next_is(AsmKeyword::Align, 1)) {
    const std::size_t align_start = c_.pos;
    const Token* number = peek(2);
    if (number == nullptr || !number->is(K::Number)) return stuck();
    c_.pos += 3;
    line.alignment = alignment_value(*number->get<K::Number>(), align_start, c_.pos, c_);
  }
  if (next_is(K::Comma) && next_is(AsmKeyword::Volatile, 1)) {
    c_.pos += 2;
    line.is_volatile = true;
  }
  ZoDorov instruction = instruction_rule(std::move(line), start, c_.pos, c_);
  if (c_.errors().size() != errors) return stuck();
  return instruction;
}

std::optional<ZvTerminator> Direct::terminator() {
  const Token* token = peek();
  const auto op = token != nullptr ? token->get<K::TerminatorOp>() : std::nullopt;
  if (!op) return stuck();
  ++c_.pos;
  switch (*op) {
    case ZvTerminatorOp::Branch: {
      auto condition = operand();
      if (!condition || !eat(K::Comma)) return stuck();
      const auto if_true = label();
      if (!if_true || !eat(K::Comma)) return stuck();
      const auto if_false = label();
      if (!if_false) return std::nullopt;
      return Branch{std::move(*condition), *if_true, *if_false};
    }
    case ZvTerminatorOp::Trap:
      return Trap{};
    case ZvTerminatorOp::Jump: {
      const auto target = label();
      if (!target) return std::nullopt;
      return Jump{*target};
    }
    case ZvTerminatorOp::Ret: {
      if (eat(K::Void)) return Ret{std::nullopt};
      auto value = operand();
      if (!value) return stuck();
      return Ret{std::move(*value)};
    }
  }
  return stuck();
}

std::optional<BasicBlock> Direct::block() {
  const auto at = label();
  // A label written on a second block is an error, which the rules record.
  if (!at || !eat(K::Colon) || !c_.state.write_block(*at)) return stuck();
  eat(K::Newline);
  // The lines are counted first (at most one a line break before the terminator), so the list is
  // allocated once at its size and its records are never moved.
  std::size_t lines = 1;
  for (std::size_t i = 0;; ++i) {
    const Token* token = peek(i);
    if (token == nullptr || token->is(K::TerminatorOp) || token->is(K::RBrace)) break;
    lines += token->is(K::Newline);
  }
  std::vector<ZoDorov> instructions;
  instructions.reserve(lines);
  // A line starts at a register or a mnemonic; lines are separated by line breaks, and the last
  // may share its line with the terminator.
  while (next_is(K::Register) || next_is(K::InstrOp)) {
    auto instruction = line();
    if (!instruction) return stuck();
    instructions.push_back(std::move(*instruction));
    if (!eat(K::Newline)) break;
  }
  auto end = terminator();
  if (!end) return std::nullopt;
  eat(K::Newline);
  return make_block(*at, std::move(instructions), std::move(*end));
}

std::optional<Function> Direct::definition() {
  if (!eat(AsmKeyword::Define)) return stuck();
  std::optional<Typeref> returns;
  if (!eat(K::Void)) {
    if (!next_can_start_type()) return stuck();
    returns = type();
    if (!returns) return std::nullopt;
  }
  // Metadata: the rules record a second word of one kind.
  Metadata words;
  while (words.size() < 2 && (next_is(K::Visibility) || next_is(K::CallingConvention)))
    words.push(&c_.input.at(c_.pos++));
  if (words.duplicate()) return stuck();
  const Token* name = peek();
  if (name == nullptr || !(name->is(K::Identifier) || name->is(K::MetaIdentifier))) return stuck();
  ++c_.pos;
  if (!eat(K::LParen)) return stuck();
  FunctionParams params;
  if (!eat(K::RParen)) {
    while (true) {
      const Token* reg = peek();
      if (reg == nullptr || !reg->is(K::Register)) return stuck();
      ++c_.pos;
      const Name param = c_.state.get_register(*reg->get<K::Register>());
      if (!eat(K::Colon) || !next_can_start_type()) return stuck();
      const auto ty = type();
      if (!ty) return std::nullopt;
      params.emplace_back(param, *ty);
      if (eat(K::RParen)) break;
      if (!eat(K::Comma)) return stuck();
    }
  }
  if (!eat(K::LBrace)) return stuck();
  eat(K::Newline);
  std::vector<BasicBlock> body;
  while (!eat(K::RBrace)) {
    auto b = block();
    if (!b) return std::nullopt;
    body.push_back(std::move(*b));
  }
  return make_function(c_, words, *name, returns, std::move(params), std::move(body));
}

}  // namespace

bool read_item_directly(GrammarContext& c, std::vector<Item>& items, SpelledTypes& types) {
  // Every definition starts with the numbering empty; one read by the rules has emptied it.
  if (!c.state.registers.empty() || !c.state.labels.empty()) return false;
  const auto start = c.save();
  if (c.input.has(c.pos) && c.input.at(c.pos).is(K::Newline)) ++c.pos;
  auto function = Direct(c, types).definition();
  if (!function) {
    c.rewind(start);
    c.state.clear();
    return false;
  }
  if (c.input.has(c.pos) && c.input.at(c.pos).is(K::Newline)) ++c.pos;
  items.push_back(Item{std::move(*function)});
  return true;
}

}  // namespace zodorov::parser
