// Notation of nested values: a name is %N and a label block_N; a type identifier is Typeref(uuid); a
// keyword value is its enumerator name; data-carrying alternatives are Name(payload); records are
// Name { field: value, ... }; optionals None or Some(value); sequences [a, b]; pairs (a, b). Constants
// show their inner records: Imm(Int(IConst { ty: IType { num_bits: 32 }, value: -7 })).
#include "zodorov/src/modules/instructions/debug.hpp"

#include <array>
#include <string_view>

#include "zodorov/src/consts/decimal_text.hpp"

namespace zodorov {
namespace {

// Debug names of alternatives that have no keyword table of their own.
constexpr std::array<std::string_view, 3> operand_names = {"Reg", "Imm", "Undef"};
// Each table is indexed by a variant's index() at run time; these assertions make adding an
// alternative without a name fail the build.
static_assert(operand_names.size() == std::variant_size_v<Operand>);
constexpr std::array<std::string_view, 3> const_names = {"Int", "Float", "FuncPtr"};
static_assert(const_names.size() == std::variant_size_v<AnyConst>);
constexpr std::array<std::string_view, 2> function_pointer_names = {"Internal", "External"};
static_assert(function_pointer_names.size() == std::variant_size_v<FunctionPointer>);
constexpr std::array<std::string_view, 7> float_kind_names = {"Fp16",  "Bf16",    "Fp32",    "Fp64",
                                                              "Fp128", "X86Fp80", "PPCFp128"};
// Indexed by the FType value cast to size_t in write_const, so the names must follow the
// enumerators' order.
static_assert(float_kind_names.size() == keyword_count<FType>);

using detail::is_optional;
// Lets write_value print any std::pair as (first, second).
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
concept Sequence = requires(const T& sequence) {
  sequence.begin();
  sequence.end();
  typename T::value_type;
}
&&!std::is_same_v<T, std::string>;
template <class T>
concept KeywordEnum = std::is_enum_v<T> &&(keyword_names<T>.size() > 0);

// Declared ahead because write_list, write_wrapped and write_record call it, and it recurses into
// them.
template <class T>
void write_value(fmt::appender& out, const T& value);

template <class List>
void write_list(fmt::appender& out, const List& list) {
  out = fmt::format_to(out, "[");
  // The flag puts separators only between elements; an empty list prints as [].
  bool first = true;
  for (const auto& element : list) {
    if (!first) out = fmt::format_to(out, ", ");
    first = false;
    write_value(out, element);
  }
  out = fmt::format_to(out, "]");
}

template <class T>
void write_wrapped(fmt::appender& out, std::string_view name, const T& payload) {
  out = fmt::format_to(out, "{}(", name);
  write_value(out, payload);
  out = fmt::format_to(out, ")");
}

template <FieldRecord R>
void write_record(fmt::appender& out, std::string_view name, const R& record) {
  // Doubled braces are literal braces in fmt, giving Name { a: x, b: y }; a record with no fields
  // prints as Name {  }.
  out = fmt::format_to(out, "{} {{ ", name);
  bool first = true;
  for_each_field(record, [&](std::string_view field, const auto& value) {
    if (!first) out = fmt::format_to(out, ", ");
    first = false;
    out = fmt::format_to(out, "{}: ", field);
    write_value(out, value);
  });
  out = fmt::format_to(out, " }}");
}

void write_const(fmt::appender& out, const AnyConst& constant) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // The outer name is the constant's alternative, wrapping the inner record: Int(IConst {
        // ty: IType { num_bits: 32 }, value: -7 }).
        out = fmt::format_to(out, "{}(", const_names[constant.index()]);
        if constexpr (std::is_same_v<T, IConst>) {
          // The integer value goes through decimal_text rather than fmt's own formatting.
          out = fmt::format_to(out, "IConst {{ ty: IType {{ num_bits: {} }}, value: {} }}", value.ty.num_bits,
                               decimal_text(value.value));
        } else if constexpr (std::is_same_v<T, FConst>) {
          out = fmt::format_to(out, "FConst {{ ty: {}, value: {} }}",
                               float_kind_names[static_cast<std::size_t>(value.ty)], value.value);
        } else {
          // Both pointer alternatives carry a uuid, which is printed inside Internal(...) or
          // External(...).
          out = fmt::format_to(out, "{}({})", function_pointer_names[value.index()],
                               std::visit([](const auto& pointer) { return pointer.uuid; }, value));
        }
        out = fmt::format_to(out, ")");
      },
      constant);
}

template <class T>
void write_value(fmt::appender& out, const T& value) {
  if constexpr (std::is_same_v<T, Name> || std::is_same_v<T, Label>) {
    out = fmt::format_to(out, "{}", value);
  } else if constexpr (std::is_same_v<T, Typeref>) {
    out = fmt::format_to(out, "Typeref({})", value);
  } else if constexpr (std::is_same_v<T, Operand>) {
    std::visit(
        [&](const auto& payload) {
          using P = std::decay_t<decltype(payload)>;
          // A register prints its name, an immediate its constant form, and Undef only its type,
          // as in Undef(Typeref(...)).
          out = fmt::format_to(out, "{}(", operand_names[value.index()]);
          if constexpr (std::is_same_v<P, AnyConst>)
            write_const(out, payload);
          else if constexpr (std::is_same_v<P, Undef>)
            write_value(out, payload.ty);
          else
            write_value(out, payload);
          out = fmt::format_to(out, ")");
        },
        value);
  } else if constexpr (std::is_same_v<T, MetaProbOperand>) {
    // Printed as the kind's keyword wrapping the operand, as in Variance(Reg(%1)).
    write_wrapped(out, keyword_name(value.kind), value.operand);
  } else if constexpr (std::is_same_v<T, AnalysisStatistic>) {
    // The statistic's name comes from the AnalysisStatisticOp table at the alternative's index;
    // ExecutionCount prints bare and the others wrap their payload.
    const auto name = keyword_names<AnalysisStatisticOp>[value.index()];
    std::visit(
        [&](const auto& payload) {
          if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, ExecutionCount>)
            out = fmt::format_to(out, "{}", name);
          else
            write_wrapped(out, name, payload);
        },
        value);
  } else if constexpr (std::is_same_v<T, TerminationBehavior>) {
    // Only ReachAny prints its data, the label list; every other behaviour prints its name alone.
    const auto name = keyword_names<TerminationBehaviorOp>[value.index()];
    if (const auto* reach = std::get_if<ReachAny>(&value))
      write_wrapped(out, name, reach->labels);
    else
      out = fmt::format_to(out, "{}", name);
  } else if constexpr (std::is_same_v<T, InstructionFlags> || std::is_same_v<T, CallingConvention>) {
    // Flag sets and calling conventions use their own write_debug overloads.
    out = write_debug(out, value);
  } else if constexpr (KeywordEnum<T>) {
    out = fmt::format_to(out, "{}", keyword_name(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out = fmt::format_to(out, "{}", value);
  } else if constexpr (std::is_integral_v<T>) {
    out = fmt::format_to(out, "{}", value);
  } else if constexpr (is_optional<T>::value) {
    if (value)
      write_wrapped(out, "Some", *value);
    else
      out = fmt::format_to(out, "None");
  } else if constexpr (is_pair<T>::value) {
    out = fmt::format_to(out, "(");
    write_value(out, value.first);
    out = fmt::format_to(out, ", ");
    write_value(out, value.second);
    out = fmt::format_to(out, ")");
  } else if constexpr (Sequence<T>) {
    write_list(out, value);
  } else {
    // The condition depends on T, so the build fails only when a field type reaches this branch.
    static_assert(sizeof(T) == 0, "no debug form for this field type");
  }
}

}  // namespace

fmt::appender write_debug(fmt::appender out, const ZoDorov& inst) {
  std::visit(
      [&](const auto& record) {
        // The name appears twice: once as the wrapper and once as the record's brace form.
        const auto name = record_name(opcode(record));
        out = fmt::format_to(out, "{}(", name);
        write_record(out, name, record);
        out = fmt::format_to(out, ")");
      },
      inst);
  return out;
}

std::string debug_string(const ZoDorov& inst) {
  fmt::memory_buffer buffer;
  // Formats into a growing in-memory buffer, then copies it out as one string.
  write_debug(fmt::appender(buffer), inst);
  return fmt::to_string(buffer);
}

}  // namespace zodorov
