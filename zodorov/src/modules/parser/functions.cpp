// The top of the grammar:
//
//   items       := (["\n"] (import | definition) ["\n"])* end-of-input
//   import      := Import StringLiteral
//   definition  := "define" (type | "void") metadata? metadata? fn-name
//                  "(" [param ("," param)*] ")" "{" ["\n"] block* "}"
//   param       := register ":" type
//   block       := label ":" ["\n"] [line ("\n" line)*] ["\n"] terminator ["\n"]
//   terminator  := "branch" operand "," label "," label | "trap" | "jump" label
//                | "ret" (operand | "void")
//
// A line break is accepted only where the rules name one. Labels are numbered in the order they
// are first read, so the first block of a definition is always label 0, the entry block. A label
// written on a second block is recorded as an error: the later block would take the place of the
// earlier one, whose code would be lost without a word.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "zodorov/src/modules/parser/grammar.hpp"
#include "zodorov/src/utils/error.hpp"

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

const Token* terminator_token(ZvTerminatorOp op) {
  static const auto tokens = [] {
    std::array<Token, keyword_count<ZvTerminatorOp>> all;
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = Token::make<K::TerminatorOp>(static_cast<ZvTerminatorOp>(i));
    return all;
  }();
  return &tokens[static_cast<std::size_t>(op)];
}

auto terminator_keyword(ZvTerminatorOp op) { return just_token(terminator_token(op)); }

// At most two visibility or calling-convention words; a second word of one kind is recorded and
// the later one wins.
auto metadata() {
  const auto word = choice(just_match(K::Visibility), just_match(K::CallingConvention));
  return validate(
      [word](GrammarContext& c) -> std::optional<Metadata> {
        Metadata words;
        for (int i = 0; i < 2; ++i) {
          auto token = *maybe(word)(c);
          if (!token) break;
          words.push(*token);
        }
        return words;
      },
      [](Metadata words, std::size_t start, std::size_t end, GrammarContext& c) {
        if (words.duplicate()) {
          c.record(start, end,
                   words.all()[0]->is(K::Visibility) ? "duplicate visibility metadata"
                                                     : "duplicate calling convention metadata");
        }
        return words;
      });
}

}  // namespace

Rule<ZvTerminator> parse_terminator() {
  const auto operand = operand_parser();
  const auto label = label_parser();
  const auto comma = punct(K::Comma);
  const auto branch = [=](GrammarContext& c) -> std::optional<ZvTerminator> {
    if (!terminator_keyword(ZvTerminatorOp::Branch)(c)) return std::nullopt;
    auto condition = operand(c);
    if (!condition || !comma(c)) return std::nullopt;
    const auto if_true = label(c);
    if (!if_true || !comma(c)) return std::nullopt;
    const auto if_false = label(c);
    if (!if_false) return std::nullopt;
    return Branch{std::move(*condition), *if_true, *if_false};
  };
  const auto trap =
      map(terminator_keyword(ZvTerminatorOp::Trap), [](const Token*) { return ZvTerminator(Trap{}); });
  const auto jump = [=](GrammarContext& c) -> std::optional<ZvTerminator> {
    if (!terminator_keyword(ZvTerminatorOp::Jump)(c)) return std::nullopt;
    const auto target = label(c);
    if (!target) return std::nullopt;
    return Jump{*target};
  };
  const auto ret = [value =
                        choice(map(operand, [](Operand v) { return std::optional<Operand>(std::move(v)); }),
                               map(punct(K::Void), [](const Token*) { return std::optional<Operand>(); }))](
                       GrammarContext& c) -> std::optional<ZvTerminator> {
    if (!terminator_keyword(ZvTerminatorOp::Ret)(c)) return std::nullopt;
    auto returned = value(c);
    if (!returned) return std::nullopt;
    return Ret{std::move(*returned)};
  };
  return choice(branch, trap, jump, ret);
}

Rule<Function> parse_function(Rule<ZoDorov> instruction, Rule<ZvTerminator> terminator) {
  const auto type = labelled("type", type_parser());
  const auto newline = punct(K::Newline);
  const auto comma = punct(K::Comma);
  const auto label = label_parser();

  const auto return_type = choice(map(type, [](Typeref t) { return std::optional<Typeref>(t); }),
                                  map(punct(K::Void), [](const Token*) { return std::optional<Typeref>(); }));
  const auto name = choice(just_match(K::Identifier), just_match(K::MetaIdentifier));
  const auto parameter =
      [type, reg = register_parser_a()](GrammarContext& c) -> std::optional<std::pair<Name, Typeref>> {
    const auto name = reg(c);
    if (!name || !punct(K::Colon)(c)) return std::nullopt;
    const auto ty = type(c);
    if (!ty) return std::nullopt;
    return std::pair{*name, *ty};
  };
  const auto block =
      [=, lines = separated(instruction, newline)](GrammarContext& c) -> std::optional<BasicBlock> {
    const std::size_t label_start = c.pos;
    const auto at = label(c);
    if (!at) return std::nullopt;
    const std::size_t label_end = c.pos;
    if (!punct(K::Colon)(c)) return std::nullopt;
    if (!c.state.write_block(*at)) {
      const std::string written = joined_name(*c.input.at(label_start).get<K::Identifier>());
      c.record(label_start, label_end,
               fmt::format(fmt::runtime(message_template(Error::Kind::DuplicateBlockLabel)), written));
    }
    maybe(newline)(c);
    auto instructions = lines(c);
    maybe(newline)(c);
    auto end = terminator(c);
    if (!end) return std::nullopt;
    maybe(newline)(c);
    return make_block(*at, std::move(*instructions), std::move(*end));
  };

  return labelled("function definition",
                  [=, meta = metadata(), params = separated(parameter, comma),
                   blocks = repeated(block)](GrammarContext& c) -> std::optional<Function> {
                    if (!keyword(AsmKeyword::Define)(c)) return std::nullopt;
                    auto returns = return_type(c);
                    if (!returns) return std::nullopt;
                    const auto words = meta(c);
                    const auto written_name = name(c);
                    if (!written_name || !punct(K::LParen)(c)) return std::nullopt;
                    auto parameters = params(c);
                    if (!parameters || !punct(K::RParen)(c) || !punct(K::LBrace)(c)) return std::nullopt;
                    maybe(newline)(c);
                    auto body = blocks(c);
                    if (!body || !punct(K::RBrace)(c)) return std::nullopt;

                    return make_function(c, *words, **written_name, *returns, std::move(*parameters),
                                         std::move(*body));
                  });
}

BasicBlock make_block(Label label, std::vector<ZoDorov> instructions, ZvTerminator terminator) {
  // A module holds every block of the program at once: the slack of the vector's growth would be
  // a third of the instructions' memory.
  instructions.shrink_to_fit();
  return BasicBlock{label, std::move(instructions), std::move(terminator)};
}

Function make_function(GrammarContext& c, const Metadata& words, const Token& written_name,
                       std::optional<Typeref> returns, FunctionParams params, std::vector<BasicBlock> body) {
  Function function;
  function.uuid = c.state.uuid_source();
  for (const Token* word : words.all()) {
    if (const auto visibility = word->get<K::Visibility>()) function.visibility = *visibility;
    if (const auto cconv = word->get<K::CallingConvention>()) function.cconv = *cconv;
  }
  auto [fn_name, is_meta] = function_name_parser(written_name);
  function.name = std::move(fn_name);
  function.is_meta = is_meta;
  function.return_type = returns;
  function.params = std::move(params);
  // Of two blocks with one label, which the rules record as an error, the later is kept. Sorted
  // first, so that every block joins the body at its end, whatever order the labels come in.
  std::stable_sort(body.begin(), body.end(),
                   [](const BasicBlock& a, const BasicBlock& b) { return a.label < b.label; });
  function.body.reserve(body.size());
  for (auto b = body.begin(); b != body.end(); ++b)
    if (std::next(b) == body.end() || std::next(b)->label != b->label)
      function.body.emplace_hint(function.body.end(), b->label, std::move(*b));
  c.state.clear();
  return function;
}

StageResult<Item> parse_items(TokenStream& tokens, State& state, bool direct) {
  static const auto item = [] {
    const auto newline = punct(K::Newline);
    const auto import = labelled("import statement", [](GrammarContext& c) -> std::optional<Item> {
      if (!just_match(K::Import)(c)) return std::nullopt;
      const auto text = just_match(K::StringLiteral)(c);
      if (!text) return std::nullopt;
      return Item{std::string(*(*text)->get<K::StringLiteral>())};
    });
    const auto function = map(parse_function(parse_instruction(), parse_terminator()),
                              [](Function f) { return Item{std::move(f)}; });
    return [=, body = choice(import, function)](GrammarContext& c) -> std::optional<Item> {
      maybe(newline)(c);
      auto value = body(c);
      if (!value) return std::nullopt;
      maybe(newline)(c);
      return value;
    };
  }();
  GrammarContext c(TokenInput{{}, &tokens}, state);
  SpelledTypes types;
  // A round starts where the last item ended, and nothing before it is read again.
  return run_stage(c, item, 0, [&tokens, &types, direct](GrammarContext& ctx, std::vector<Item>& items) {
    tokens.release_before(ctx.pos);
    return direct && read_item_directly(ctx, items, types);
  });
}

}  // namespace zodorov::parser
