// What the grammar rules of one parse share: the per-function numbering of registers and labels,
// the function resolver that hands out identifiers for function names that may only be defined
// further down the text, the source of fresh function identifiers and the type registry.
//
// Nothing here is rolled back when the parser backtracks: a number or a placeholder given while
// reading an alternative that fails afterwards stays given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov::parser {

/// Hashes strings and views alike, so maps keyed by string are searched without a copy.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

/// Function names referred to before they could be resolved, each with its placeholder UUID.
/// Names keep the order in which they were first referred to, so the driver reports them in a
/// stable order.
class PendingNames {
 public:
  /// The placeholder of `name`, making a fresh random one when the name is new.
  Uuid placeholder(std::string_view name);
  /// The placeholder of `name`, taking `proposed` when the name is new.
  Uuid adopt(std::string_view name, Uuid proposed);

  bool empty() const { return entries_.empty(); }
  /// (name, placeholder) pairs in order of first reference.
  const std::vector<std::pair<std::string, Uuid>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, Uuid>> entries_;
  StringMap<std::size_t> index_;  // position in `entries_`
};

/// Answers every function name at once: with the UUID of a function of the module given to the
/// call (functions of earlier sources), or with a placeholder recorded in the pending maps of its
/// kind, which the driver settles after the parse.
class FunctionResolver {
 public:
  FunctionResolver(const Module& module, PendingNames& pending_internal, PendingNames& pending_external)
      : module_(module), pending_{&pending_internal, &pending_external} {}

  Uuid operator()(std::string_view name, bool external);

 private:
  const Module& module_;
  PendingNames* pending_[2];
  // The module's functions by name, internal and external, each name with the first function in
  // UUID order that carries it: built on the first request, since the module does not change
  // during a parse and a lookup by name would otherwise walk every function for each reference.
  std::optional<std::array<StringMap<Uuid>, 2>> by_name_;
};

/// The numbers of the names of one function, given in order of first mention: an open-addressing
/// table over copies of the names kept in blocks that are reused from function to function, so a
/// name costs neither a node nor a string of its own.
class Numbering {
 public:
  /// The number of `text`, giving it the next free one when it is new.
  std::uint32_t number(std::string_view text);
  bool empty() const { return count_ == 0; }
  void clear();

 private:
  struct Slot {
    std::string_view text;
    std::uint64_t hash = 0;
    std::uint32_t number = 0;
    bool used = false;
  };
  std::string_view keep(std::string_view text);
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, or none
  std::uint32_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;      // the copies of the names
  std::size_t block_ = 0;                            // the block being filled
  std::size_t used_ = 0;                             // bytes of it filled
  std::vector<std::unique_ptr<char[]>> long_names_;  // names longer than a block
};

/// The user state of one parse.
struct State {
  State(std::shared_ptr<FunctionResolver> resolver, std::function<Uuid()> uuid_source, TypeRegistry& registry)
      : resolver(std::move(resolver)), uuid_source(std::move(uuid_source)), registry(registry) {}

  // Numbers are given in order of first mention, so the maps need no order of their own: hashing
  // spares the string comparisons of an ordered map on every reference.
  /// Label numbers of the current function, by label text.
  Numbering labels;
  /// Register numbers of the current function, by register text (without "%").
  Numbering registers;
  std::shared_ptr<FunctionResolver> resolver;
  /// A fresh random (version 4) UUID for each new function.
  std::function<Uuid()> uuid_source;
  TypeRegistry& registry;

  /// The number of `text` in the current function, giving it the next free one when it is new.
  Name get_register(std::string_view text) { return Name{registers.number(text)}; }
  Label get_label(std::string_view text) { return Label{labels.number(text)}; }
  /// Notes that a block of the current function is written with `label`: false when one already
  /// was, whose code the later block would otherwise take the place of.
  bool write_block(Label label) {
    const std::uint32_t number = label.value;
    if (number >= written_blocks_.size()) written_blocks_.resize(number + 1, false);
    if (written_blocks_[number]) return false;
    written_blocks_[number] = true;
    return true;
  }
  /// Starts the numbering afresh for the next function.
  void clear() {
    labels.clear();
    registers.clear();
    written_blocks_.clear();
  }

  /// The registry's identifier of `type`, interning it when it is new. Integer, float and pointer
  /// types are remembered for the rest of the parse: they stand on nearly every line, and a type
  /// once registered stays registered, so asking the registry again would give the same answer.
  Typeref intern(AnyType type);
  /// What `intern` would answer when `type` is interned already; interns nothing.
  std::optional<Typeref> interned(const AnyType& type);

  /// From now on, new types are staged for `registry` instead of interned into it, until
  /// `commit_staged` registers them: a text read in parts on threads registers its types in text
  /// order, and a text that turns out not to lex leaves `registry` as it found it.
  void stage_types();
  /// Registers the staged types in `registry` in the order they were staged, each new one under an
  /// identifier issued now, and interns there from now on; the map from the staged placeholders,
  /// which the values the parse built still hold, to those identifiers.
  [[nodiscard]] IdMap commit_staged();

 private:
  static std::optional<std::uint64_t> basic_key(const AnyType& type);

  std::unordered_map<std::uint64_t, Typeref> basic_types_;
  std::unique_ptr<TypeRegistry> staged_;
  std::vector<bool> written_blocks_;  // by label number, of the current function
};

}  // namespace zodorov::parser
