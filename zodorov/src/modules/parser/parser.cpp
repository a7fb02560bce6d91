// The parser driver: lex, parse, renumber, resolve function names, rewrite, insert, verify. The
// module is written only once everything that can fail before insertion has passed.
#include "zodorov/src/modules/parser/parser.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ranges>
#include <unordered_map>
#include <vector>

#include "zodorov/src/modules/names.hpp"
#include "zodorov/src/modules/parser/diagnostics.hpp"
#include "zodorov/src/modules/parser/grammar.hpp"
#include "zodorov/src/modules/parser/lexer.hpp"
#include "zodorov/src/utils/in_order.hpp"
#include "zodorov/src/utils/log.hpp"
#include "zodorov/src/utils/stack.hpp"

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

// Gives every internal function pointer that names a placeholder the function it stands for, one
// function per thread at a time. Terminator operands are rewritten too: a placeholder left in a
// returned value would name no function at all.
void rewrite(std::vector<Function>& batch, const std::unordered_map<Uuid, Uuid>& resolved, unsigned threads) {
  const auto fix = [&](Operand& operand) {
    auto* constant = std::get_if<AnyConst>(&operand);
    auto* pointer = constant != nullptr ? std::get_if<FunctionPointer>(constant) : nullptr;
    auto* internal = pointer != nullptr ? std::get_if<InternalFunctionPointer>(pointer) : nullptr;
    if (internal == nullptr) return;
    if (auto found = resolved.find(internal->uuid); found != resolved.end()) internal->uuid = found->second;
  };
  first_stop_in_order(batch.size(), threads, 8, [&](std::size_t i) {
    for (auto& [label, block] : batch[i].body) {
      for (ZoDorov& inst : block.instructions) for_each_operand(inst, fix);
      for_each_operand(block.terminator, fix);
    }
    return true;
  });
}

// What the grammar read from a text, or from a part of it: its items in text order, and the
// function names they refer to that the module does not know, each with its placeholder.
struct Read {
  std::vector<Item> items;
  PendingNames pending_internal;
  PendingNames pending_external;
  // (placeholder, the placeholder of `pending_internal` that stands for the same name): a text read
  // in parts gives each name a placeholder per part.
  std::vector<std::pair<Uuid, Uuid>> aliases;
  // The threads worth a walk over every instruction of `items`.
  unsigned threads = 1;
};

// Logs, function by function, whether each declared meta flag matches what the function uses;
// verification decides. Deciding walks every instruction, so it runs on threads.
void check_meta_declarations(const Read& read) {
  const std::vector<Item>& items = read.items;
  std::vector<std::uint8_t> should(items.size());
  first_stop_in_order(items.size(), read.threads, 8, [&](std::size_t i) {
    if (const auto* function = std::get_if<Function>(&items[i].value))
      should[i] = function->should_be_meta_function();
    return true;
  });
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* function = std::get_if<Function>(&items[i].value);
    if (!function) continue;
    if (should[i] && !function->is_meta) {
      ZV_LOG(log::Level::Error, log_target,
             "Function '{}' should be declared as a meta-function (it uses meta-instructions or has wildcard "
             "types)",
             *function->name);
    } else if (!should[i] && function->is_meta) {
      ZV_LOG(
          log::Level::Warn, log_target,
          "Function '{}' is declared as a meta-function but does not use any meta-instructions or wildcard "
          "types",
          *function->name);
    }
  }
}

// ---- Reading a text, whole or in parts ----------------------------------------------------------
// A definition starts with "define" at the start of a line, so a long text splits there into parts
// that lex and parse on their own, each on a thread: the lexer carries nothing from one token to
// the next, and no item reads past the "}" that ends a definition. A cut that falls where it
// should not (inside a string literal, at a label "define :" that starts a line) leaves a part
// that fails to lex or to parse, and a text with any failing part is read again as one part, which
// also reports its errors as they always were.
//
// Every part, the whole text among them, stages its types, and the parts are joined in text order:
// each part's types are registered after those of the parts before it, in the order it staged
// them, under identifiers issued then. So the registry gets the types of the text in staging order
// (the members of an aggregate before it), under the same clock sequence however the text was cut,
// and pending names keep the order of first reference.

// One part of a text as its thread read it, its types staged.
struct Part {
  std::string_view text;
  Read read;
  std::optional<State> state;
  std::vector<Diagnostic> lex_errors;
  std::vector<Diagnostic> parse_errors;
  bool clean() const { return state && lex_errors.empty() && parse_errors.empty(); }
};

// Lexes and parses `part.text`: with `ahead`, the lexer runs a few chunks ahead on a thread of
// its own. The grammar reads the tokens as they are lexed, so it may meet types of a text that
// turns out not to lex: they wait, staged, until the part is joined.
void read_part(const Module& module, TypeRegistry& registry, Part& part, bool direct, bool ahead) {
  auto tokens = TokenStream::open(part.text, ahead);
  if (!tokens) {
    part.lex_errors = {tokens.error()};
    return;
  }
  part.state.emplace(
      std::make_shared<FunctionResolver>(module, part.read.pending_internal, part.read.pending_external),
      [] { return Uuid::new_v4(); }, registry);
  part.state->stage_types();
  StageResult<Item> parsed = parse_items(*tokens, *part.state, direct);
  part.lex_errors = tokens->finish();
  part.parse_errors = std::move(parsed.errors);
  part.read.items = std::move(parsed.items);
}

// Registers the parts' types and joins what they read, in text order.
Read join(std::vector<Part>& parts) {
  Read joined;
  std::vector<IdMap> adopted(parts.size());
  std::size_t items = 0, instructions = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Read& read = parts[k].read;
    adopted[k] = parts[k].state->commit_staged();
    for (const auto& [name, placeholder] : read.pending_internal.entries())
      if (const Uuid taken = joined.pending_internal.adopt(name, placeholder); taken != placeholder)
        joined.aliases.emplace_back(placeholder, taken);
    for (const auto& [name, placeholder] : read.pending_external.entries())
      joined.pending_external.adopt(name, placeholder);
    items += read.items.size();
    for (const Item& item : read.items)
      if (const Function* function = std::get_if<Function>(&item.value))
        for (const auto& [label, block] : function->body) instructions += block.instructions.size();
  }
  joined.threads = pass_threads(instructions);
  joined.items.reserve(items);
  std::vector<const IdMap*> retype;
  for (std::size_t k = 0; k < parts.size(); ++k)
    for (Item& item : parts[k].read.items) {
      joined.items.push_back(std::move(item));
      retype.push_back(&adopted[k]);
    }
  first_stop_in_order(joined.items.size(), joined.threads, 8, [&](std::size_t i) {
    if (auto* function = std::get_if<Function>(&joined.items[i].value); function && !retype[i]->empty())
      function->remap_types(*retype[i]);
    return true;
  });
  check_meta_declarations(joined);
  return joined;
}

// Where the parts of `source` start: `parts` of them of about equal length, or fewer where a part
// holds no place to cut.
std::vector<std::size_t> part_starts(std::string_view source, std::size_t parts) {
  constexpr std::string_view cut = "\ndefine";
  std::vector<std::size_t> starts{0};
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t from = std::max(source.size() / parts * k, starts.back() + 1);
    for (std::size_t at = from - 1; (at = source.find(cut, at)) != std::string_view::npos; ++at) {
      const std::size_t after = at + cut.size();
      if (after < source.size() && (source[after] == ' ' || source[after] == '\t')) {
        starts.push_back(at + 1);
        break;
      }
    }
    if (starts.size() == k) break;  // no cut after `from`
  }
  return starts;
}

// The parts of `source`, read on threads: nothing when it does not cut or a part does not read
// cleanly, and then neither `registry` nor anything else has changed.
std::optional<std::vector<Part>> read_in_parts(const Module& module, TypeRegistry& registry,
                                               std::string_view source, std::size_t parts) {
  const std::vector<std::size_t> starts = part_starts(source, parts);
  if (starts.size() < 2) return std::nullopt;
  std::vector<Part> read(starts.size());
  for (std::size_t k = 0; k < read.size(); ++k)
    read[k].text =
        source.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : source.size()) - starts[k]);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(pass_threads(), read.size()));
  // The threads share the stack one thread may take for deep nesting; a part that needs more is
  // read again with the text whole.
  const auto share_of_the_stack = [&] { return StackBudget(max_stack_bytes / threads); };
  const auto read_cleanly = [&](const StackBudget&, std::size_t k) {
    try {
      read_part(module, registry, read[k], true, false);
    } catch (...) {
      // Out of memory, or nested deeper than this thread's share of the stack: read whole, the
      // text meets the same trouble and reports it as it always has, or with the whole stack none.
      return false;
    }
    return read[k].clean();
  };
  const std::size_t first_unclean =
      first_stop_in_order(read.size(), threads, 1, share_of_the_stack, read_cleanly);
  if (first_unclean < read.size()) return std::nullopt;
  return read;
}

// Reads `source` in up to `parts` parts, or whole.
std::expected<Read, Error> read_text(const Module& module, TypeRegistry& registry, std::string_view source,
                                     bool direct, std::size_t parts) {
  if (parts > 1)
    if (auto read = read_in_parts(module, registry, source, parts)) return join(*read);

  std::vector<Part> whole(1);
  Part& part = whole.front();
  part.text = source;
  read_part(module, registry, part, direct, true);
  // Lexing errors come first: a text that does not lex is reported as such, whatever the grammar
  // made of the tokens before the lexer stopped, and its types are not registered.
  if (!part.lex_errors.empty()) {
    ZV_LOG(log::Level::Error, log_target, "Lexing errors encountered in provided source string:");
    return std::unexpected(Error::ParserErrors{map_lex_errors(part.lex_errors), {}});
  }
  // What the parse has to say of its functions is said of any text that lexes.
  Read read = join(whole);
  if (!part.parse_errors.empty()) {
    ZV_LOG(log::Level::Error, log_target, "Parsing errors encountered in provided source string:");
    // The errors name tokens by position and carry the texts of all of them: the whole list is
    // lexed again for them, which only a failed parse pays for.
    const LexResult lexed = lex(source);
    return std::unexpected(Error::ParserErrors{
        map_parse_errors(part.parse_errors, lexed.items, source.size()), token_texts(lexed.items)});
  }
  return read;
}

std::expected<void, Error> extend_with(Module& module, TypeRegistry& registry, std::string_view source,
                                       bool direct, std::size_t parts) {
  // 1.-3. Lex and parse.
  auto read = read_text(module, registry, source, direct, parts);
  if (!read) return std::unexpected(std::move(read).error());
  std::vector<Item>& items = read->items;
  const unsigned threads = read->threads;

  // 4. Take the items in source order. Renumbering touches nothing but its own function, so it runs
  // ahead on threads; the loop below takes the outcomes in order and stops where it always did.
  std::vector<std::optional<Error>> renumbering(items.size());
  first_stop_in_order(
      items.size(), threads, 8, [] { return zodorov::detail::NameScratch(); },
      [&](zodorov::detail::NameScratch& scratch, std::size_t i) {
        Function* function = std::get_if<Function>(&items[i].value);
        if (!function) return false;  // an import, which ends the loop below
        auto renumbered = zodorov::detail::normalize_ssa(*function, scratch);
        if (!renumbered) renumbering[i] = std::move(renumbered).error();
        return renumbered.has_value();
      });
  std::vector<Function> batch;
  batch.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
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
  items = {};

  // 5. Resolve internal names among the functions of this text.
  std::unordered_map<Uuid, Uuid> resolved;
  if (!read->pending_internal.empty()) {
    std::unordered_map<std::string_view, Definitions> defined;
    for (const Function& function : batch) {
      Definitions& d = defined[*function.name];
      if (d.count++ == 0) d.uuid = function.uuid;
    }
    for (const auto& [name, placeholder] : read->pending_internal.entries()) {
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
    for (const auto& [placeholder, taken] : read->aliases) resolved.emplace(placeholder, resolved.at(taken));
  }

  // 6. The text has no syntax for external functions: every pending one is unresolved.
  if (!read->pending_external.empty()) {
    std::vector<std::string_view> names;
    for (const auto& entry : read->pending_external.entries()) names.push_back(entry.first);
    ZV_LOG(log::Level::Error, log_target, "Unresolved external functions: [{}]",
           fmt::join(names | std::views::transform([](std::string_view n) { return Quoted{n}; }), ", "));
    return std::unexpected(Error::UnresolvedFunction{true, fmt::format("{}", fmt::join(names, ", "))});
  }

  // 7. Rewrite placeholders.
  if (!resolved.empty()) rewrite(batch, resolved, threads);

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
  // A part is worth a thread of its own from a few thousand lines on.
  constexpr std::size_t part_bytes = std::size_t{256} << 10;
  return extend_with(module, registry, source, true,
                     std::clamp<std::size_t>(source.size() / part_bytes, 1, pass_threads()));
}

namespace detail {
std::expected<void, Error> extend_module_from_string_by_rules(Module& module, TypeRegistry& registry,
                                                              std::string_view source) {
  return extend_with(module, registry, source, false, 1);
}

std::expected<void, Error> extend_module_from_string_in_parts(Module& module, TypeRegistry& registry,
                                                              std::string_view source, std::size_t parts) {
  return extend_with(module, registry, source, true, parts);
}
}  // namespace detail

}  // namespace zodorov::parser
