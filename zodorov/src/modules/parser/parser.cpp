// The parser driver: lex, parse, renumber, resolve function names, rewrite, insert, verify. The
// module is written only once everything that can fail before insertion has passed.
#include "zodorov/src/modules/parser/parser.hpp"

#include <fmt/ranges.h>

#include <memory>
#include <ranges>
#include <unordered_map>
#include <vector>

#include "zodorov/src/modules/parser/diagnostics.hpp"
#include "zodorov/src/modules/parser/grammar.hpp"
#include "zodorov/src/modules/parser/lexer.hpp"
#include "zodorov/src/utils/in_order.hpp"
#include "zodorov/src/utils/log.hpp"

namespace zodorov::parser {
namespace {

constexpr std::string_view log_target = "zodorov::modules::parser";

// A name in double quotes with escapes, as the log lines show names.
struct Quoted {
  std::string_view text;
};

}  // namespace
}  // namespace zodorov::parser

template <>
struct fmt::formatter<zodorov::parser::Quoted> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const zodorov::parser::Quoted& q, fmt::format_context& ctx) const {
    return zodorov::write_debug(ctx.out(), q.text);
  }
};

namespace zodorov::parser {
namespace {

std::vector<std::string> token_texts(std::span<const SpannedToken> tokens) {
  std::vector<std::string> texts;
  texts.reserve(tokens.size());
  for (const SpannedToken& t : tokens) texts.push_back(debug_text(t.token));
  return texts;
}

// Where each name of the batch is defined: its first function and how many functions carry it.
struct Definitions {
  Uuid uuid;
  std::size_t count = 0;
};

// Gives every internal function pointer that names a placeholder the function it stands for.
// Terminator operands are rewritten too: a placeholder left in a returned value would name no
// function at all.
void rewrite(std::vector<Function>& batch, const std::unordered_map<Uuid, Uuid>& resolved) {
  const auto fix = [&](Operand& operand) {
    auto* constant = std::get_if<AnyConst>(&operand);
    auto* pointer = constant != nullptr ? std::get_if<FunctionPointer>(constant) : nullptr;
    auto* internal = pointer != nullptr ? std::get_if<InternalFunctionPointer>(pointer) : nullptr;
    if (internal == nullptr) return;
    if (auto found = resolved.find(internal->uuid); found != resolved.end()) internal->uuid = found->second;
  };
  for (Function& function : batch) {
    for (auto& [label, block] : function.body) {
      for (ZoDorov& inst : block.instructions) for_each_operand(inst, fix);
      for_each_operand(block.terminator, fix);
    }
  }
}

std::expected<void, Error> extend_with(Module& module, TypeRegistry& registry, std::string_view source,
                                       bool direct) {
  // 1. Lex, a chunk at a time as the grammar reads the tokens.
  auto tokens = TokenStream::open(source);
  const auto lexing_failed = [](std::vector<Diagnostic> errors) {
    ZV_LOG(log::Level::Error, log_target, "Lexing errors encountered in provided source string:");
    return std::unexpected(Error::ParserErrors{map_lex_errors(errors), {}});
  };
  if (!tokens) return lexing_failed({tokens.error()});

  // 2. Prepare.
  PendingNames pending_internal;
  PendingNames pending_external;
  State state(
      std::make_shared<FunctionResolver>(module, pending_internal, pending_external),
      [] { return Uuid::new_v4(); }, registry);

  // 3. Parse. The grammar reads the tokens as they are lexed, so it may intern types of a text that
  // turns out not to lex; those wait in the state until the whole text has lexed. A text that
  // lexes whole in the first chunk (most do) needs no waiting.
  if (!tokens->lexed_whole_text()) state.stage_types();
  StageResult<Item> parsed = parse_items(*tokens, state, direct);
  // Lexing errors come first: a text that does not lex is reported as such, whatever the grammar
  // made of the tokens before the lexer stopped.
  if (auto lex_errors = tokens->finish(); !lex_errors.empty()) return lexing_failed(std::move(lex_errors));
  if (const IdMap staged = state.commit_staged(); !staged.empty())
    for (Item& item : parsed.items)
      if (auto* function = std::get_if<Function>(&item.value)) function->remap_types(staged);
  // What the parse has to say of its functions is said only of a text that lexes.
  for (const Item& item : parsed.items)
    if (const auto* function = std::get_if<Function>(&item.value)) check_meta_declaration(*function);
  if (!parsed.errors.empty()) {
    ZV_LOG(log::Level::Error, log_target, "Parsing errors encountered in provided source string:");
    // The errors name tokens by position and carry the texts of all of them: the whole list is
    // lexed again for them, which only a failed parse pays for.
    const LexResult lexed = lex(source);
    return std::unexpected(Error::ParserErrors{map_parse_errors(parsed.errors, lexed.items, source.size()),
                                               token_texts(lexed.items)});
  }

  // 4. Take the items in source order. Renumbering touches nothing but its own function, so it runs
  // ahead on threads; the loop below takes the outcomes in order and stops where it always did.
  std::vector<std::optional<Error>> renumbering(parsed.items.size());
  {
    std::size_t instructions = 0;
    for (const Item& item : parsed.items)
      if (const Function* function = std::get_if<Function>(&item.value))
        for (const auto& [label, block] : function->body) instructions += block.instructions.size();
    first_stop_in_order(parsed.items.size(), instructions < 4096 ? 1 : pass_threads(), 8, [&](std::size_t i) {
      Function* function = std::get_if<Function>(&parsed.items[i].value);
      if (!function) return false;  // an import, which ends the loop below
      auto renumbered = function->normalize_ssa();
      if (!renumbered) renumbering[i] = std::move(renumbered).error();
      return renumbered.has_value();
    });
  }
  std::vector<Function> batch;
  batch.reserve(parsed.items.size());
  for (std::size_t i = 0; i < parsed.items.size(); ++i) {
    Item& item = parsed.items[i];
    if (const std::string* import = std::get_if<std::string>(&item.value)) {
      ZV_LOG(log::Level::Error, log_target,
             "Import encountered in string source; imports unsupported in this context: {}", *import);
      return std::unexpected(Error::ParserErrors{
          {ParserError{
              std::nullopt, 0, 0,
              fmt::format("import statements are not supported when parsing from string: {}", *import)}},
          token_texts(lex(source).items)});
    }
    Function& function = std::get<Function>(item.value);
    ZV_LOG(log::Level::Debug, log_target, "Adding function Some({}) to module", Quoted{*function.name});
    if (renumbering[i]) return std::unexpected(std::move(*renumbering[i]));
    batch.push_back(std::move(function));
  }
  parsed.items = {};

  // 5. Resolve internal names among the functions of this text.
  std::unordered_map<Uuid, Uuid> resolved;
  if (!pending_internal.empty()) {
    std::unordered_map<std::string_view, Definitions> defined;
    for (const Function& function : batch) {
      Definitions& d = defined[*function.name];
      if (d.count++ == 0) d.uuid = function.uuid;
    }
    for (const auto& [name, placeholder] : pending_internal.entries()) {
      const auto found = defined.find(name);
      if (found == defined.end()) {
        ZV_LOG(log::Level::Error, log_target, "Unresolved internal function: {}", Quoted{name});
        return std::unexpected(Error::UnresolvedFunction{false, name});
      }
      if (found->second.count > 1) {
        ZV_LOG(log::Level::Error, log_target, "Multiple functions found with the same name: {}", name);
        return std::unexpected(Error::FunctionNameTaken{name});
      }
      resolved.emplace(placeholder, found->second.uuid);
    }
  }

  // 6. The text has no syntax for external functions: every pending one is unresolved.
  if (!pending_external.empty()) {
    std::vector<std::string_view> names;
    for (const auto& entry : pending_external.entries()) names.push_back(entry.first);
    ZV_LOG(log::Level::Error, log_target, "Unresolved external functions: [{}]",
           fmt::join(names | std::views::transform([](std::string_view n) { return Quoted{n}; }), ", "));
    return std::unexpected(Error::UnresolvedFunction{true, fmt::format("{}", fmt::join(names, ", "))});
  }

  // 7. Rewrite placeholders.
  if (!resolved.empty()) rewrite(batch, resolved);

  // 8. Insert.
  for (Function& function : batch) {
    const Uuid uuid = function.uuid;
    module.functions.insert_or_assign(uuid, std::make_shared<Function>(std::move(function)));
  }

  // 9. Verify the whole module.
  if (auto verified = module.verify(); !verified) {
    ZV_LOG(log::Level::Error, log_target, "Module verification failed: {}", verified.error().message());
    return std::unexpected(std::move(verified).error());
  }
  return {};
}

}  // namespace

std::expected<void, Error> extend_module_from_string(Module& module, TypeRegistry& registry,
                                                     std::string_view source) {
  return extend_with(module, registry, source, true);
}

namespace detail {
std::expected<void, Error> extend_module_from_string_by_rules(Module& module, TypeRegistry& registry,
                                                              std::string_view source) {
  return extend_with(module, registry, source, false);
}
}  // namespace detail

}  // namespace zodorov::parser
