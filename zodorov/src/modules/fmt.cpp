/*
 * Renders instructions and terminators as one-line display text. For an instruction, write_text
 * builds a Printer over the output iterator and writes the header "%dest: type = " only when the
 * record has both a destination and its type. It then writes the mnemonic and calls the tail
 * overload that best matches the record's layout, with the generic operand list as the fallback.
 * Each tail supplies its own leading blank or none, which is where the spacing quirks come from.
 * Terminators are formatted directly, and their registry may be null.
 */
#include "zodorov/src/modules/fmt.hpp"

#include <array>
#include <string_view>

#include "zodorov/src/modules/terminator.hpp"

namespace zodorov {
namespace {

// What !prob shows for each kind of statement, indexed by MetaProbVariant.
constexpr std::array<std::string_view, 3> prob_suffixes = {".prob", ".ev", ".var"};
// The table is indexed by the kind's value at the MetaProbVariant tail, so a kind added without a
// suffix fails to compile rather than reading past the array.
static_assert(prob_suffixes.size() == keyword_count<MetaProbVariant>);

class Printer {
 public:
  // Holds the registry by reference, so the registry must outlive the printer, which lasts only
  // for one write_text call.
  Printer(fmt::appender out, const TypeRegistry& registry) : out_(out), registry_(registry) {}
  fmt::appender out() const { return out_; }

  template <class... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    // Keeps out_ at the iterator that format_to returns, so out() hands back the position where
    // writing ended.
    out_ = fmt::format_to(out_, format, std::forward<Args>(args)...);
  }
  // Types print through the registry, and ids it does not know print as "<unknown type ...>".
  void type(Typeref ty) { put("{}", registry_.fmt(ty)); }
  // Names print as "%n"; constants and undef carry their type, e.g. "i32 -3" or "i32 undef".
  void operand(const Operand& operand) { put("{}", fmt_with(operand, &registry_)); }

  /// One blank, then the operands separated by ", ".
  template <class Record>
  void operand_list(const Record& record) {
    // The blank is written even when there are no operands, so an operand-less record such as
    // MetaForall shows as "!forall ".
    put(" ");
    bool first = true;
    for_each_operand(record, [&](const Operand& op) {
      if (!first) put(", ");
      first = false;
      operand(op);
    });
  }
  /// "." and the keyword, one blank, then the operand list (so two blanks before the first operand).
  template <class Record, class Keyword>
  void suffixed(const Record& record, Keyword keyword_value) {
    // Together with operand_list's own blank this gives "iadd.wrap  %0, %1".
    put(".{} ", keyword(keyword_value));
    operand_list(record);
  }
  void atomic_and_align(const std::optional<MemoryOrdering>& ordering,
                        const std::optional<std::uint32_t>& align, std::string_view after_align) {
    if (ordering) put(", atomic {}", keyword(*ordering));
    // Stores pass " " for after_align and loads pass "", so a store ends in "align 4 " and a load
    // in "align 4".
    if (align) put(", align {}{}", *align, after_align);
  }

  // The tail of each layout: everything after the mnemonic.
  template <ZoDorovOp Op, class Variant>
  void tail(const BinaryWithVariant<Op, Variant>& r) {
    suffixed(r, r.variant);
  }
  template <ZoDorovOp Op>
  void tail(const DivBinary<Op>& r) {
    suffixed(r, r.signedness);
  }
  template <ZoDorovOp Op>
  void tail(const LoadLayout<Op>& r) {
    // "volatile" joins the mnemonic directly and its blank is followed by the next one:
    // "loadvolatile  %0", while a plain load gives "load %0".
    if (r.is_volatile) put("volatile ");
    put(" ");
    operand(r.addr);
    atomic_and_align(r.ordering, r.alignement, "");
  }
  template <ZoDorovOp Op>
  void tail(const StoreLayout<Op>& r) {
    // A store writes no blank after the mnemonic: "store%0, %1" plainly and "storevolatile %0,
    // ..." when volatile.
    if (r.is_volatile) put("volatile ");
    operand(r.addr);
    put(", ");
    operand(r.value);
    atomic_and_align(r.ordering, r.alignement, " ");
  }
  // The header shows the destination type, which for an alloca is its result type `ty`, the same
  // type this tail prints: `%1: i32 = allocai32 %0`. One might expect `%1: ptr = allocai32 %0`, as
  // the value is an address, but the header follows the instruction's destination type like every
  // other record does.
  template <ZoDorovOp Op>
  void tail(const AllocaLayout<Op>& r) {
    // The type follows the mnemonic with no blank, e.g. "allocai32 %0".
    type(r.ty);
    put(" ");
    operand(r.count);
    // The alignment keeps a trailing blank: "align 8 ".
    if (r.alignement) put(", align {} ", *r.alignement);
  }
  template <ZoDorovOp Op>
  void tail(const GepLayout<Op>& r) {
    // Prints " {i32, i64}, " and then the operand list with its own blank, giving two blanks
    // before the base operand.
    put(" ");
    type(r.in_ty);
    put(", ");
    operand_list(r);
  }
  template <ZoDorovOp Op>
  void tail(const InvokeLayout<Op>& r) {
    // The calling convention appears only when set, through its own formatter ("fastcc", "cc42").
    if (r.cconv) put(" {}", *r.cconv);
    put(" ");
    operand(r.function);
    // Each argument is preceded by ", ", so a call without arguments ends at the callee: "invoke
    // %0".
    for (const auto& arg : r.args) {
      put(", ");
      operand(arg);
    }
  }
  template <ZoDorovOp Op>
  void tail(const PhiLayout<Op>& r) {
    put(" ");
    bool first = true;
    // Each incoming pair prints as "[value, block_n]", and an empty phi leaves just "phi ".
    for (const auto& [value, label] : r.values) {
      if (!first) put(", ");
      first = false;
      put("[");
      operand(value);
      put(", {}]", label);
    }
  }
  template <ZoDorovOp Op>
  void tail(const InsertValueLayout<Op>& r) {
    put(" ");
    operand(r.aggregate);
    put(", ");
    operand(r.value);
    // Indices always print as i32 constants, whatever the aggregate's type.
    for (auto index : r.indices) put(", i32 {}", index);
  }
  template <ZoDorovOp Op>
  void tail(const ExtractValueLayout<Op>& r) {
    put(" ");
    operand(r.aggregate);
    for (auto index : r.indices) put(", i32 {}", index);
  }
  template <ZoDorovOp Op>
  void tail(const OperandStatement<Op, MetaProbOperand>& r) {
    // Indexes the table by the kind's numeric value, so the enumerators must follow the table's
    // order: Probability gives ".prob" and Variance gives ".var".
    put("{}", prob_suffixes[static_cast<std::size_t>(r.operand.kind)]);
    operand_list(r);
  }
  template <ZoDorovOp Op>
  void tail(const AnalysisStatLayout<Op>& r) {
    std::visit(
        [&](const auto& statistic) {
          using S = std::decay_t<decltype(statistic)>;
          if constexpr (std::is_same_v<S, InstructionFlags>) {
            // The flag bits print as lowercase hex after a fixed "i32": 0x1FC3 shows as "0x1fc3".
            put(".{} i32 0x{:x}", keyword(AnalysisStatisticOp::InstructionCount), statistic.bits());
          } else if constexpr (std::is_same_v<S, ExecutionCount>) {
            put(".{}", keyword(AnalysisStatisticOp::ExecutionCount));
          } else {
            // Any statistic that is neither flags nor an execution count lands here. Its
            // alternative index selects the spelling, so the alternatives must follow the order of
            // the TerminationBehaviorOp spellings: BlockExit gives "blockexit" and FunctionExit
            // gives "funcexit".
            put(".{}.{}", keyword(AnalysisStatisticOp::TerminationBehavior),
                keyword_spellings<TerminationBehaviorOp>[statistic.index()]);
            // Only ReachAny has more to show: one blank, then its labels separated by ", ".
            if (const auto* reach = std::get_if<ReachAny>(&statistic)) {
              put(" ");
              bool first = true;
              for (Label label : reach->labels) {
                if (!first) put(", ");
                first = false;
                put("{}", label);
              }
            }
          }
        },
        r.statistic);
  }
  /// Every other layout (and cast, whose kind is not shown): the operand list.
  template <class Record>
  void tail(const Record& r) {
    // Being the least specialised overload, this one is chosen only when no layout overload above
    // matches; meta asserts and assumes print this way ("!assert %0").
    operand_list(r);
  }

 private:
  fmt::appender out_;
  const TypeRegistry& registry_;
};

}  // namespace

fmt::appender write_text(fmt::appender out, const ZoDorovFmt& value) {
  Printer printer(out, *value.registry);
  std::visit(
      [&](const auto& record) {
        // A record without a result, such as a store or a call that discards its value, gets no
        // header and starts with its mnemonic.
        auto dest = destination(record);
        auto ty = destination_type(record);
        if (dest && ty) {
          printer.put("{}: ", *dest);
          printer.type(*ty);
          printer.put(" = ");
        }
        printer.put("{}", opname(opcode(record)));
        // Nothing separates the mnemonic from the tail, since each tail decides its own leading
        // blank.
        printer.tail(record);
      },
      *value.inst);
  return printer.out();
}

// A null registry is passed on to fmt_with, which then drops operand types: "branch undef,
// block_1, block_2".
fmt::appender write_text(fmt::appender out, const ZvTerminatorFmt& value) {
  const TypeRegistry* registry = value.registry;
  return std::visit(
      [&](const auto& term) {
        using T = std::decay_t<decltype(term)>;
        if constexpr (std::is_same_v<T, Branch>) {
          return fmt::format_to(out, "{} {}, {}, {}", keyword(ZvTerminatorOp::Branch),
                                fmt_with(term.condition, registry), term.true_target, term.false_target);
        } else if constexpr (std::is_same_v<T, Jump>) {
          // Only a jump prints "label" before its target; branch targets print bare.
          return fmt::format_to(out, "{} label {}", keyword(ZvTerminatorOp::Jump), term.target);
        } else if constexpr (std::is_same_v<T, Ret>) {
          // A ret without a value reads "ret void".
          if (!term.value) return fmt::format_to(out, "{} void", keyword(ZvTerminatorOp::Ret));
          return fmt::format_to(out, "{} {}", keyword(ZvTerminatorOp::Ret), fmt_with(*term.value, registry));
        } else {
          // Any terminator that is not a branch, a jump or a ret prints as the bare trap keyword.
          return fmt::format_to(out, "{}", keyword(ZvTerminatorOp::Trap));
        }
      },
      *value.terminator);
}

}  // namespace zodorov
