// Helpers for tests that build IR in memory: short constructors for the handful of instructions and
// terminators that tests of structure need, so a test reads as the function it builds.
//   make_function("f", {0, 1}, {block(0, {add(2, reg(0), reg(1))}, ret(reg(2)))})
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zodorov/src/modules/module.hpp"

namespace zodorov::testing {

/// Distinct registry-like identifiers without a registry: structural checks never look types up.
inline Typeref ty(std::uint8_t n) {
  Typeref ref;
  ref.id.bytes[6] = 0x60;
  ref.id.bytes[15] = n;
  return ref;
}
/// UUIDs that order by `n`.
inline Uuid uuid(std::uint8_t n) {
  Uuid id;
  id.bytes[0] = n;
  return id;
}

inline Operand reg(std::uint32_t n) { return Name{n}; }
inline Operand i32(long value) { return AnyConst{IConst{IType{32}, BigInt(value)}}; }
inline Operand internal_fn(std::uint8_t n) {
  return AnyConst{FunctionPointer{InternalFunctionPointer{uuid(n)}}};
}
inline Operand external_fn(std::uint8_t n) {
  return AnyConst{FunctionPointer{ExternalFunctionPointer{uuid(n)}}};
}

inline ZoDorov add(std::uint32_t dest, Operand lhs, Operand rhs, Typeref type = ty(1)) {
  return IAdd{Name{dest}, type, std::move(lhs), std::move(rhs), OverflowSignednessPolicy::Wrap};
}
inline ZoDorov phi(std::uint32_t dest, std::initializer_list<std::pair<Operand, std::uint32_t>> incoming) {
  Phi record{Name{dest}, ty(1), {}};
  for (const auto& [value, label] : incoming) record.values.emplace_back(value, Label{label});
  return record;
}
/// A call of `callee`; without `dest` it returns nothing.
inline ZoDorov call(Operand callee, OperandList args, std::optional<std::uint32_t> dest = std::nullopt) {
  std::optional<Name> name;
  std::optional<Typeref> type;
  if (dest) {
    name = Name{*dest};
    type = ty(1);
  }
  return Invoke{std::move(callee), std::move(args), name, type, std::nullopt};
}

inline ZvTerminator branch(Operand condition, std::uint32_t true_target, std::uint32_t false_target) {
  return Branch{std::move(condition), Label{true_target}, Label{false_target}};
}
inline ZvTerminator jump(std::uint32_t target) { return Jump{Label{target}}; }
inline ZvTerminator ret(std::optional<Operand> value = std::nullopt) { return Ret{std::move(value)}; }
inline ZvTerminator trap() { return Trap{}; }

inline BasicBlock block(std::uint32_t label, std::vector<ZoDorov> instructions, ZvTerminator terminator) {
  return BasicBlock{Label{label}, std::move(instructions), std::move(terminator)};
}

/// A named function with parameters of type ty(1) and the given blocks, keyed by their labels.
inline Function make_function(std::optional<std::string> name, std::vector<std::uint32_t> params,
                              std::vector<BasicBlock> blocks) {
  Function function = Function::make_default();
  function.name = std::move(name);
  for (auto param : params) function.params.emplace_back(Name{param}, ty(1));
  for (auto& b : blocks) {
    const Label label = b.label;
    function.body.insert_or_assign(label, std::move(b));
  }
  return function;
}

/// A module holding `functions` under their UUIDs.
inline Module make_module(std::vector<Function> functions) {
  Module module;
  for (auto& function : functions) {
    const Uuid id = function.uuid;
    module.functions.emplace(id, std::make_shared<Function>(std::move(function)));
  }
  return module;
}

}  // namespace zodorov::testing
