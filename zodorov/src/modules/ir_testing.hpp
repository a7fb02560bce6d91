// Helpers for tests that build IR in memory: short constructors for the handful of instructions and
// terminators that tests of structure need, so a test reads as the function it builds.
//   make_function("f", {0, 1}, {block(0, {add(2, reg(0), reg(1))}, ret(reg(2)))})
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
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

// Functions made at random, sound or with one to three faults of the kinds the checks look for, so
// that several checks fail at once and their order decides.
class RandomFunctions {
 public:
  explicit RandomFunctions(unsigned seed) : rng_(seed) {}

  /// A function that points to functions uuid(1) to uuid(functions); a broken one has one to three
  /// faults, or only the fault `only` when it is given.
  Function make(bool broken, std::uint8_t functions, std::optional<std::uint32_t> only = std::nullopt) {
    const std::uint32_t params = 1 + pick(3), blocks = 1 + pick(4);
    std::vector<std::uint32_t> sizes;
    std::uint32_t defined = params;
    for (std::uint32_t b = 0; b < blocks; ++b) defined += sizes.emplace_back(pick(12));
    auto any_name = [&] { return reg(pick(defined)); };
    auto any_operand = [&]() -> Operand {
      switch (pick(4)) {
        case 0:
          return i32(7);
        case 1:
          return internal_fn(std::uint8_t(1 + pick(functions)));
        case 2:
          return external_fn(std::uint8_t(1 + pick(3)));
        default:
          return any_name();
      }
    };
    std::vector<std::uint32_t> param_names;
    for (std::uint32_t p = 0; p < params; ++p) param_names.push_back(p);
    std::vector<BasicBlock> body;
    std::uint32_t next = params;
    for (std::uint32_t b = 0; b < blocks; ++b) {
      std::vector<ZoDorov> insts;
      const std::uint32_t phis = pick(3);
      for (std::uint32_t i = 0; i < sizes[b]; ++i) {
        const std::uint32_t dest = next++;
        if (i < phis)
          insts.push_back(phi(dest, {{any_name(), pick(blocks)}, {any_operand(), 0}}));
        else if (pick(5) == 0)
          insts.push_back(call(any_operand(), {any_operand()}, dest));
        else
          insts.push_back(add(dest, any_operand(), any_name()));
      }
      ZvTerminator end = pick(3) == 0   ? branch(any_name(), pick(blocks), pick(blocks))
                         : pick(2) == 0 ? jump(pick(blocks))
                                        : ret(any_name());
      body.push_back(block(b, std::move(insts), std::move(end)));
    }
    Function function = make_function("f", param_names, std::move(body));
    if (broken && only)
      spoil(function, defined, blocks, *only);
    else if (broken)
      for (std::uint32_t faults = 1 + pick(3); faults > 0; --faults)
        spoil(function, defined, blocks, pick(10));
    return function;
  }

 private:
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

  /// Some instruction of the function, if it has any.
  ZoDorov* some_instruction(Function& function) {
    std::vector<ZoDorov*> all;
    for (auto& [label, b] : function.body)
      for (auto& inst : b.instructions) all.push_back(&inst);
    return all.empty() ? nullptr : all[pick(std::uint32_t(all.size()))];
  }

  void spoil(Function& function, std::uint32_t defined, std::uint32_t blocks, std::uint32_t fault) {
    BasicBlock& b = function.body[Label{pick(blocks)}];
    ZoDorov* inst = some_instruction(function);
    switch (fault) {
      case 0:  // a wildcard that is used but not declared, or declared but not used
        if (pick(2) == 0 && inst)
          *inst = add(defined + 1, reg(0), reg(0), Typeref::wildcard(std::uint16_t(pick(30))));
        else
          function.wildcard_types.insert(std::uint16_t(pick(30)));
        break;
      case 1:
        b.instructions.push_back(MetaAssert{reg(pick(defined + 2))});
        break;
      case 2:
        b.instructions.push_back(add(defined + 7, reg(0), reg(0)));
        b.instructions.push_back(phi(defined + 8, {{reg(0), 0}}));
        break;
      case 3:
        b.terminator = pick(2) == 0 ? jump(blocks + pick(3)) : branch(reg(0), pick(blocks + 2), blocks + 5);
        break;
      case 4:  // a second definition of a name
        b.instructions.push_back(add(pick(defined + 1), reg(0), reg(0)));
        break;
      case 5:  // names far above the others, too
        if (inst)
          *inst = add(defined + 20 + pick(3) * 5000000, reg(defined + 30 + pick(3) * 7000000), reg(0));
        break;
      case 6:
        b.terminator = ret(reg(defined + 40));
        break;
      case 7:
        b.instructions.push_back(
            call(internal_fn(std::uint8_t(200 + pick(50))), {external_fn(pick(2) ? 9 : 1)}));
        break;
      case 8:
        function.body.erase(Label{0});
        break;
      default:
        function.params.emplace_back(Name{pick(defined + 1)}, ty(1));
        break;
    }
  }

  std::mt19937 rng_;
};

}  // namespace zodorov::testing
