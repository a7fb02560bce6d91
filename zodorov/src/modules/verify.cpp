// Structural verification. What a function must satisfy, in the order `Function::verify` checks it
// (the first failure is reported, so the order decides which of several faults a caller sees):
//   1. the declared wildcard types are exactly those that parameter and instruction types use;
//   2. only meta-functions hold meta-instructions;
//   3. the phis of a block come before its other instructions;
//   4. every branch and jump target is a block of the function;
//   5. no name is defined twice, parameters included;
//   6. every register operand names a definition somewhere in the function (dominance is not
//      examined);
//   7. to 10. the size limits: blocks, instructions per block and in all, parameters, declared
//      wildcard types;
//   11. the entry block, label 0, exists.
// Against its module, every function-pointer constant that an instruction reads must name a function
// of the module; terminator operands are not examined.
//
// Every check goes through `check`, which builds its error, function label included, only when the
// check fails: verification runs on every compile and load and has to stay a plain walk.
#include "zodorov/src/modules/verify.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <variant>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/modules/names.hpp"
#include "zodorov/src/utils/try.hpp"

namespace zodorov {
namespace {

using Result = std::expected<void, Error>;

template <class MakeError>
Result check(bool holds, MakeError&& make_error) {
  if (holds) [[likely]]
    return {};
  return std::unexpected(Error(make_error()));
}

/// How messages name a function: its name, or its UUID when it has none.
std::string function_label(const Function& function) {
  return function.name ? *function.name : function.uuid.to_string();
}

Result check_wildcard_soundness(const Function& function) {
  std::set<std::uint16_t> used;
  function.generate_wildcard_types(used);
  return check(used == function.wildcard_types, [&] {
    return Error::UnsoundWildcardTypes{function_label(function),
                                       render_wildcard_names(function.wildcard_types),
                                       render_wildcard_names(used)};
  });
}

Result check_meta_instructions(const Function& function) {
  if (function.is_meta) return {};
  for (const auto& [label, block] : function.body)
    for (const auto& inst : block.instructions)
      ZV_TRY(check(!is_meta(opcode(inst)), [&] {
        return Error::MetaInstructionInRegularFunction{function_label(function), debug_string(inst)};
      }));
  return {};
}

Result check_phi_placement(const Function& function) {
  for (const auto& [label, block] : function.body) {
    const auto& insts = block.instructions;
    for (std::size_t i = 1; i < insts.size(); ++i)
      ZV_TRY(check(opcode(insts[i]) != ZoDorovOp::Phi || opcode(insts[i - 1]) == ZoDorovOp::Phi,
                   [&] { return Error::MisplacedPhi{label}; }));
  }
  return {};
}

Result check_branch_targets(const Function& function) {
  auto check_target = [&](Label target) {
    return check(function.body.contains(target), [&] {
      return Error::UndefinedBlock{target, function_label(function)};
    });
  };
  for (const auto& [label, block] : function.body) {
    if (const auto* branch = std::get_if<Branch>(&block.terminator)) {
      ZV_TRY(check_target(branch->true_target));
      ZV_TRY(check_target(branch->false_target));
    } else if (const auto* jump = std::get_if<Jump>(&block.terminator)) {
      ZV_TRY(check_target(jump->target));
    }
  }
  return {};
}

Result check_size_limits(const Function& function) {
  using Limits = FunctionLimits;
  ZV_TRY(check(function.body.size() <= Limits::blocks, [&] {
    return Error::TooManyBlocks{function_label(function), function.body.size(), Limits::blocks};
  }));
  std::uint64_t total = 0;
  for (const auto& [label, block] : function.body) {
    const std::uint64_t count = block.instructions.size();
    ZV_TRY(check(count <= Limits::block_instructions, [&] {
      return Error::TooManyBlockInstructions{label, function_label(function), count,
                                             Limits::block_instructions};
    }));
    total += count;
  }
  ZV_TRY(check(total <= Limits::instructions, [&] {
    return Error::TooManyInstructions{function_label(function), total, Limits::instructions};
  }));
  ZV_TRY(check(function.params.size() <= Limits::parameters, [&] {
    return Error::TooManyParameters{function_label(function), function.params.size(), Limits::parameters};
  }));
  return check(function.wildcard_types.size() <= Limits::wildcard_types, [&] {
    return Error::TooManyWildcardTypes{function_label(function), function.wildcard_types.size(),
                                       Limits::wildcard_types};
  });
}

}  // namespace

std::vector<std::string> render_wildcard_names(const std::set<std::uint16_t>& numbers) {
  std::vector<std::string> names;
  names.reserve(numbers.size());
  for (std::uint16_t number : numbers) {
    fmt::memory_buffer buffer;
    write_wildcard_name(fmt::appender(buffer), number);
    names.push_back(fmt::to_string(buffer));
  }
  return names;
}

void Function::generate_wildcard_types(std::set<std::uint16_t>& used) const {
  used.clear();
  auto note = [&](Typeref type) {
    if (auto number = type.wildcard_number()) used.insert(*number);
  };
  for (const auto& [name, type] : params) note(type);
  for (const auto& [label, block] : body)
    for (const auto& inst : block.instructions) for_each_referenced_type(inst, note);
}

std::expected<void, Error> Function::verify() const {
  ZV_TRY(check_wildcard_soundness(*this));
  ZV_TRY(check_meta_instructions(*this));
  ZV_TRY(check_phi_placement(*this));
  ZV_TRY(check_branch_targets(*this));
  ZV_TRY_ASSIGN(const auto defined, detail::NameIndex::build(detail::defined_names(*this)));
  ZV_TRY(detail::check_uses_defined(*this, defined));
  ZV_TRY(check_size_limits(*this));
  return check(body.contains(Label{0}), [] { return Error::MissingEntryBlock{}; });
}

std::expected<void, Error> Module::verify_func(const Function& function) const {
  auto check_target = [&](const Operand& operand) -> Result {
    const auto* constant = std::get_if<AnyConst>(&operand);
    const auto* pointer = constant ? std::get_if<FunctionPointer>(constant) : nullptr;
    if (!pointer) return {};
    if (const auto* internal = std::get_if<InternalFunctionPointer>(pointer))
      return check(internal->uuid == function.uuid || functions.contains(internal->uuid), [&] {
        return Error::UndefinedInternalFunction{function_label(function), internal->uuid};
      });
    const auto& external = std::get<ExternalFunctionPointer>(*pointer);
    return check(external_functions.contains(external.uuid), [&] {
      return Error::UndefinedExternalFunction{function_label(function), external.uuid};
    });
  };
  // Terminator operands are left alone: storage from another writer may keep a function pointer
  // in a `ret` or a branch condition that its parser did not resolve, and refusing that would
  // refuse valid modules. Our parser rewrites those placeholders anyway.
  return detail::for_each_use<detail::Uses::InstructionsOnly>(function, check_target);
}

std::expected<void, Error> Module::verify() const {
  for (const auto& [uuid, function] : functions) {
    if (!function)
      throw std::logic_error("Module::verify: module holds an empty function " + uuid.to_string());
    ZV_TRY(function->verify());
    ZV_TRY(verify_func(*function));
  }
  return {};
}

}  // namespace zodorov
