// The parser-combinator core shared by the lexer (over characters) and the grammar (over tokens).
//
// A rule is any callable `r(ctx)` returning `std::optional<T>`: a value is a match, `nullopt` is no
// match. A rule that does not match leaves the reason in the context as a syntax failure (position
// and expectations) and may leave `ctx.pos` anywhere: the combinator that tries something else
// rewinds it. Validation errors are a third outcome: a rule records them with `ctx.record` and
// still matches with a substitute value, so reading goes on.
//
// The semantics the assembly grammar relies on:
//   * `choice` takes the first alternative that matches; a failed alternative gives back its input
//     and the errors recorded inside it.
//   * Only the furthest syntax failure is kept; failures at one position merge their expectations.
//   * `labelled` reports a rule by its label wherever the rule stops at its own first position.
//   * `maybe`, `repeated` and `separated` give back a failed attempt or round the same way.
//   * The per-parse user state (`ctx.state`) is never rolled back.
//   * `run_stage` reads top-level elements until one cannot be read and, when input is left there,
//     records the stopping error.
//
// Everything is templates over the context type, so a grammar compiles into plain nested calls.
// Failures cost a comparison and, at the furthest position, one small store; message texts are
// built only when a stage reports an error. Recursive and boxed rules are the only type-erased
// calls, and recursive ones continue on a fresh stack segment when the stack runs low (utils/stack.hpp).
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zodorov/src/utils/huge_pages.hpp"
#include "zodorov/src/utils/stack.hpp"

namespace zodorov::parser {

/// The value of rules that yield nothing.
struct Unit {
  friend constexpr bool operator==(Unit, Unit) = default;
};

/// A recorded error: a range [start, end) of input positions (bytes for the lexer, token indices
/// for the grammar) and its finished message.
struct Diagnostic {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string message;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

/// One thing that a failed rule wanted. `Item` is the input's own notion of an expected element
/// (a character, a token); labels and the set texts must outlive the parse (string literals).
template <class T>
struct Expectation {
  enum class Kind : std::uint8_t { Item, ItemSet, Label, EndOfInput, Any };
  Kind kind = Kind::Any;
  T item{};
  std::span<const T> set{};
  std::string_view label{};

  static Expectation of(T item) { return {Kind::Item, item, {}, {}}; }
  static Expectation one_of(std::span<const T> set) { return {Kind::ItemSet, T{}, set, {}}; }
  static Expectation labelled(std::string_view label) { return {Kind::Label, T{}, {}, label}; }
  static Expectation end_of_input() { return {Kind::EndOfInput, T{}, {}, {}}; }
  static Expectation any() { return {Kind::Any, T{}, {}, {}}; }
};

// An input type provides:
//   using Item = ...;                                   // what an expectation names
//   bool has(std::size_t pos) const;                    // whether an element starts at pos (an
//                                                       // input may read ahead to know)
//   std::size_t item_end(std::size_t pos) const;        // end of the element at pos
//   void write_found(fmt::memory_buffer&, std::size_t pos) const;   // element at pos, quoted
//   static void write_item(fmt::memory_buffer&, const Item&);       // an expected element, quoted
//   static bool same_item(const Item&, const Item&);

/// The state of one parse: input, position, furthest failure, recorded errors and the user state.
template <class Input, class State = Unit>
class Context {
 public:
  using InputType = Input;
  using StateType = State;
  using Item = typename Input::Item;
  using Expect = Expectation<Item>;

  struct Checkpoint {
    std::size_t pos;
    std::size_t errors;
  };

  Context(Input input, State& state) : input(std::move(input)), state(state) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Input input;
  State& state;
  /// The next position to read.
  std::size_t pos = 0;

  bool at_end() const { return !input.has(pos); }

  Checkpoint save() const { return {pos, errors_.size()}; }
  /// Gives back the input read and the errors recorded since `cp`; the user state stays.
  void rewind(Checkpoint cp) {
    pos = cp.pos;
    if (errors_.size() > cp.errors) errors_.resize(cp.errors);
  }

  /// Notes a syntax failure at `at` wanting `e`. Only the furthest position is kept; inside a
  /// labelled rule, a failure at the rule's own start is reported by the label instead.
  void fail(std::size_t at, const Expect& e) {
    if (!reach(at)) return;
    if (expected_.size() == max_expectations) dedup_expected();
    if (expected_.size() < max_expectations) expected_.push_back(e);
  }
  void fail_here(const Expect& e) { fail(pos, e); }
  /// A syntax failure here that wants nothing in particular (shown as "something else").
  void fail_here() { reach(pos); }

  /// Records a validation error over [start, end); parsing goes on.
  void record(std::size_t start, std::size_t end, std::string message) {
    errors_.push_back(Diagnostic{start, end, std::move(message)});
  }
  const std::vector<Diagnostic>& errors() const { return errors_; }
  std::vector<Diagnostic> take_errors() { return std::move(errors_); }

  bool has_failure() const { return has_failure_; }
  std::size_t failure_position() const { return failure_pos_; }
  /// Starts failure tracking afresh (each round of a stage reports only what it reached).
  void forget_failure() {
    has_failure_ = false;
    expected_.clear();
  }

  /// The furthest failure as a diagnostic over the element found there.
  Diagnostic failure_diagnostic() const {
    const std::size_t end = input.has(failure_pos_) ? input.item_end(failure_pos_) : failure_pos_;
    return Diagnostic{failure_pos_, end, failure_message()};
  }
  /// "found X expected A, B, or C".
  std::string failure_message() const;

  // Label scopes; use `labelled` rather than these.
  struct LabelScope {
    std::size_t start;
    bool hit;
  };
  LabelScope enter_label() { return std::exchange(label_, LabelScope{pos, false}); }
  void leave_label(LabelScope outer, std::string_view label) {
    const LabelScope inner = std::exchange(label_, outer);
    if (inner.hit) fail(inner.start, Expect::labelled(label));
  }

 private:
  static constexpr std::size_t max_expectations = 64;
  static constexpr std::size_t no_label = static_cast<std::size_t>(-1);

  // Moves the furthest failure to `at` when it lies further; whether `at` is now that position.
  bool reach(std::size_t at) {
    if (at == label_.start) {
      label_.hit = true;
      return false;
    }
    if (has_failure_ && at < failure_pos_) return false;
    if (!has_failure_ || at > failure_pos_) {
      failure_pos_ = at;
      expected_.clear();
      has_failure_ = true;
    }
    return true;
  }
  static bool same(const Expect& a, const Expect& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Expect::Kind::Item:
        return Input::same_item(a.item, b.item);
      case Expect::Kind::ItemSet:
        return a.set.data() == b.set.data() && a.set.size() == b.set.size();
      case Expect::Kind::Label:
        return a.label == b.label;
      default:
        return true;
    }
  }
  void dedup_expected() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < expected_.size(); ++i) {
      bool seen = false;
      for (std::size_t j = 0; j < kept && !seen; ++j) seen = same(expected_[j], expected_[i]);
      if (!seen) expected_[kept++] = expected_[i];
    }
    expected_.resize(kept);
  }

  std::vector<Diagnostic> errors_;
  boost::container::small_vector<Expect, 16> expected_;
  std::size_t failure_pos_ = 0;
  bool has_failure_ = false;
  LabelScope label_{no_label, false};
};

template <class Input, class State>
std::string Context<Input, State>::failure_message() const {
  // Expand sets, then drop repeats keeping the first occurrence, so the order is the order in
  // which the alternatives were tried.
  std::vector<Expect> items;
  for (const Expect& e : expected_) {
    if (e.kind == Expect::Kind::ItemSet) {
      for (const Item& item : e.set) items.push_back(Expect::of(item));
    } else {
      items.push_back(e);
    }
  }
  std::vector<Expect> unique;
  for (const Expect& e : items)
    if (std::none_of(unique.begin(), unique.end(), [&](const Expect& u) { return same(u, e); }))
      unique.push_back(e);

  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "found ");
  if (input.has(failure_pos_)) {
    input.write_found(out, failure_pos_);
  } else {
    fmt::format_to(std::back_inserter(out), "end of input");
  }
  fmt::format_to(std::back_inserter(out), " expected ");
  if (unique.empty()) fmt::format_to(std::back_inserter(out), "something else");
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (i > 0) fmt::format_to(std::back_inserter(out), ", ");
    if (i > 0 && i + 1 == unique.size()) fmt::format_to(std::back_inserter(out), "or ");
    const Expect& e = unique[i];
    switch (e.kind) {
      case Expect::Kind::Item:
        Input::write_item(out, e.item);
        break;
      case Expect::Kind::Label:
        out.append(e.label);
        break;
      case Expect::Kind::EndOfInput:
        fmt::format_to(std::back_inserter(out), "end of input");
        break;
      case Expect::Kind::Any:
        fmt::format_to(std::back_inserter(out), "any");
        break;
      case Expect::Kind::ItemSet:
        break;  // expanded above
    }
  }
  return fmt::to_string(out);
}

/// The value type of rule `R` on context `Ctx`.
template <class R, class Ctx>
using rule_value_t = typename std::invoke_result_t<const R&, Ctx&>::value_type;

// ---------------------------------------------------------------------------------------------
// Combinators. Each returns a rule; rules are small value objects, copied into the rules that use
// them.

/// The first alternative that matches.
template <class First, class... Rest>
auto choice(First first, Rest... rest) {
  return [=](auto& c) {
    const auto cp = c.save();
    auto result = first(c);
    if (!result) {
      c.rewind(cp);
      const auto attempt = [&](const auto& alternative) {
        result = alternative(c);
        if (!result) c.rewind(cp);
        return result.has_value();
      };
      (void)(attempt(rest) || ...);
    }
    return result;
  };
}

/// `r` or nothing; always matches. A failed attempt is given back whole.
template <class R>
auto maybe(R r) {
  return [=](auto& c) {
    const auto cp = c.save();
    auto result = r(c);
    if (!result) c.rewind(cp);
    return std::optional<decltype(result)>(std::move(result));
  };
}

/// Reads `r` as often as it matches, at least `min` times, folding each value into an
/// accumulator with `step(acc, value)`. Stops at the first round that fails (given back whole) or
/// that reads nothing, which could not make progress.
template <class R, class Acc, class Step>
auto fold_repeated(R r, std::size_t min, Acc init, Step step) {
  return [=](auto& c) -> std::optional<Acc> {
    Acc acc = init;
    std::size_t count = 0;
    while (true) {
      const auto cp = c.save();
      auto value = r(c);
      if (!value) {
        c.rewind(cp);
        break;
      }
      step(acc, std::move(*value));
      ++count;
      if (c.pos == cp.pos) break;
    }
    if (count < min) return std::nullopt;
    return acc;
  };
}

/// `r` repeated, skipping the values.
template <class R>
auto skip_repeated(R r, std::size_t min = 0) {
  return fold_repeated(r, min, Unit{}, [](Unit&, auto&&) {});
}

/// `r` repeated, collecting the values.
template <class R>
auto repeated(R r, std::size_t min = 0) {
  return [=](auto& c) {
    using T = rule_value_t<R, std::remove_reference_t<decltype(c)>>;
    return fold_repeated(r, min, std::vector<T>{},
                         [](std::vector<T>& all, T&& value) { all.push_back(std::move(value)); })(c);
  };
}

/// `r` separated by `sep`, at least `min` times; no separator before the first element or after
/// the last (a separator without an element after it is given back).
template <class R, class Sep>
auto separated(R r, Sep sep, std::size_t min = 0) {
  return [=](auto& c) -> std::optional<std::vector<rule_value_t<R, std::remove_reference_t<decltype(c)>>>> {
    using T = rule_value_t<R, std::remove_reference_t<decltype(c)>>;
    std::vector<T> all;
    auto cp = c.save();
    auto first = r(c);
    if (!first) {
      c.rewind(cp);
      if (min > 0) return std::nullopt;
      return all;
    }
    all.push_back(std::move(*first));
    while (true) {
      cp = c.save();
      if (!sep(c)) {
        c.rewind(cp);
        break;
      }
      auto next = r(c);
      if (!next) {
        c.rewind(cp);
        break;
      }
      all.push_back(std::move(*next));
    }
    if (all.size() < min) return std::nullopt;
    return all;
  };
}

/// `r` named by `label` wherever it stops at its own first position.
template <class R>
auto labelled(std::string_view label, R r) {
  return [=](auto& c) {
    const auto outer = c.enter_label();
    auto result = r(c);
    c.leave_label(outer, label);
    return result;
  };
}

/// `r` with its value passed through `f(value)`.
template <class R, class F>
auto map(R r, F f) {
  return [=](auto& c)
             -> std::optional<
                 std::invoke_result_t<const F&, rule_value_t<R, std::remove_reference_t<decltype(c)>>&&>> {
    auto value = r(c);
    if (!value) return std::nullopt;
    return f(std::move(*value));
  };
}

/// `r` with a validation step: `f(value, start, end, ctx)` sees the value and the range it was
/// read from, may `ctx.record` errors, and returns the value to go on with.
template <class R, class F>
auto validate(R r, F f) {
  return
      [=](auto& c) -> std::optional<
                       std::invoke_result_t<const F&, rule_value_t<R, std::remove_reference_t<decltype(c)>>&&,
                                            std::size_t, std::size_t, decltype(c)>> {
        const std::size_t start = c.pos;
        auto value = r(c);
        if (!value) return std::nullopt;
        return f(std::move(*value), start, c.pos, c);
      };
}

/// Matches only at the end of the input.
inline auto end_of_input() {
  return [](auto& c) -> std::optional<Unit> {
    if (c.at_end()) return Unit{};
    c.fail_here(std::remove_reference_t<decltype(c)>::Expect::end_of_input());
    return std::nullopt;
  };
}

// ---------------------------------------------------------------------------------------------
// Type-erased rules.

/// A rule behind one indirect call, for rules that are built once and shared (and to keep the
/// types of big grammars small).
template <class Ctx, class T>
class Boxed {
 public:
  using value_type = T;
  Boxed() = default;
  template <class R>
  requires(!std::is_same_v<std::remove_cvref_t<R>, Boxed>)
      Boxed(R r)  // NOLINT: a rule converts to its boxed form implicitly
      : rule_(std::make_shared<const R>(std::move(r))),
        call_([](const void* rule, Ctx& c) { return std::optional<T>((*static_cast<const R*>(rule))(c)); }) {}

  std::optional<T> operator()(Ctx& c) const { return call_(rule_.get(), c); }

 private:
  std::shared_ptr<const void> rule_;
  std::optional<T> (*call_)(const void*, Ctx&) = nullptr;
};

/// A rule that refers to itself. Declare it, build its definition from `ref()` (a non-owning
/// handle, so the definition does not keep itself alive), then `define` it. Every entry checks the
/// stack and continues on a fresh segment when it runs low.
template <class Ctx, class T>
class Recursive {
  struct Slot {
    Boxed<Ctx, T> rule;
  };

 public:
  class Ref {
   public:
    std::optional<T> operator()(Ctx& c) const {
      return with_stack([&] { return slot_->rule(c); });
    }

   private:
    friend class Recursive;
    explicit Ref(const Slot* slot) : slot_(slot) {}
    const Slot* slot_;
  };

  Recursive() : slot_(std::make_shared<Slot>()) {}
  Ref ref() const { return Ref(slot_.get()); }
  template <class R>
  void define(R r) {
    slot_->rule = Boxed<Ctx, T>(std::move(r));
  }
  std::optional<T> operator()(Ctx& c) const { return ref()(c); }

 private:
  std::shared_ptr<Slot> slot_;
};

// ---------------------------------------------------------------------------------------------
// Stages.

/// The outcome of a stage: the elements read and every error recorded (validation errors in the
/// order recorded, then the stopping error). The stage failed when `errors` is not empty.
template <class T>
struct StageResult {
  std::vector<T> items;
  std::vector<Diagnostic> errors;
};

/// The loop of a stage, resumable: `read` reads top-level elements until a given number is
/// reached, an element cannot be read or the input ends; `finish` then records the stopping error.
/// A failed round is given back whole; when input is left at that point, the furthest failure
/// reached from there is recorded, with end of input among its expectations when it lies where the
/// stage stopped. There is no recovery.
///
/// `before_round(c, items)` runs before each round. It may read the round by other means (a faster
/// reading of the common elements): it then appends the element the round would read, moves past
/// it and returns true. Otherwise it leaves the position and errors as it found them and returns
/// false.
template <class Ctx, class R, class BeforeRound>
class StageReader {
 public:
  using Value = rule_value_t<R, Ctx>;

  StageReader(Ctx& c, const R& element, BeforeRound before_round)
      : c_(c), element_(element), before_round_(std::move(before_round)) {}

  /// Appends up to `max` elements to `out`; false once the stage has stopped.
  bool read(std::vector<Value>& out, std::size_t max) {
    if (stopped_) return false;
    try {
      for (std::size_t n = 0; n < max; ++n) {
        if (c_.at_end()) return !(stopped_ = true);
        if (before_round_(c_, out)) continue;
        const auto cp = c_.save();
        c_.forget_failure();
        auto value = element_(c_);
        if (!value) {
          c_.rewind(cp);
          return !(stopped_ = true);
        }
        out.push_back(std::move(*value));
        if (c_.pos == cp.pos) return !(stopped_ = true);
      }
    } catch (const NestingTooDeep& e) {
      c_.record(c_.pos, c_.pos, e.what());
      nested_too_deep_ = true;
      return !(stopped_ = true);
    }
    return true;
  }

  /// Every error recorded, the stopping error last; call once the stage has stopped.
  std::vector<Diagnostic> finish() {
    if (!nested_too_deep_ && !c_.at_end()) {
      c_.fail_here(Ctx::Expect::end_of_input());
      Diagnostic stop = c_.failure_diagnostic();
      c_.record(stop.start, stop.end, std::move(stop.message));
    }
    return c_.take_errors();
  }

 private:
  Ctx& c_;
  const R& element_;
  BeforeRound before_round_;
  bool stopped_ = false;
  bool nested_too_deep_ = false;
};

/// Reads a whole stage with a `StageReader`. `expected_items` only sizes the result up front.
template <class Ctx, class R, class BeforeRound>
[[nodiscard]] StageResult<rule_value_t<R, Ctx>> run_stage(Ctx& c, const R& element,
                                                          std::size_t expected_items,
                                                          BeforeRound before_round) {
  StageResult<rule_value_t<R, Ctx>> out;
  out.items.reserve(expected_items);
  advise_huge_pages(out.items.data(), out.items.capacity() * sizeof(out.items[0]));
  StageReader<Ctx, R, BeforeRound> reader(c, element, std::move(before_round));
  reader.read(out.items, SIZE_MAX);
  out.errors = reader.finish();
  return out;
}

template <class Ctx, class R>
[[nodiscard]] StageResult<rule_value_t<R, Ctx>> run_stage(Ctx& c, const R& element,
                                                          std::size_t expected_items = 0) {
  return run_stage(c, element, expected_items, [](Ctx&, auto&) { return false; });
}

}  // namespace zodorov::parser
