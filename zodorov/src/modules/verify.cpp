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
// Verification runs on every compile and load, so `Function::verify` walks the instructions once,
// noting the first finding of every check, and then reports the findings in the order above. The
// checks one by one, each its own walk, stay beside it as the plain road the walk is held to. Errors,
// function label included, are built only when a check fails.
#include "zodorov/src/modules/verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/modules/names.hpp"
#include "zodorov/src/utils/in_order.hpp"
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

Result check_entry_block(const Function& function) {
  return check(function.body.contains(Label{0}), [] { return Error::MissingEntryBlock{}; });
}

Result check_function_pointer(const Module& module, const Function& function,
                              const FunctionPointer& pointer) {
  if (const auto* internal = std::get_if<InternalFunctionPointer>(&pointer))
    return check(internal->uuid == function.uuid || module.functions.contains(internal->uuid), [&] {
      return Error::UndefinedInternalFunction{function_label(function), internal->uuid};
    });
  const auto& external = std::get<ExternalFunctionPointer>(pointer);
  return check(module.external_functions.contains(external.uuid), [&] {
    return Error::UndefinedExternalFunction{function_label(function), external.uuid};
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
  detail::NameScratch scratch;
  return detail::verify_in_one_walk(*this, nullptr, scratch);
}

namespace detail {

std::expected<void, Error> verify_check_by_check(const Function& function) {
  ZV_TRY(check_wildcard_soundness(function));
  ZV_TRY(check_meta_instructions(function));
  ZV_TRY(check_phi_placement(function));
  ZV_TRY(check_branch_targets(function));
  ZV_TRY_ASSIGN(const auto defined, NameIndex::build(defined_names(function)));
  ZV_TRY(check_uses_defined(function, defined));
  ZV_TRY(check_size_limits(function));
  return check_entry_block(function);
}

std::expected<void, Error> verify_in_one_walk(const Function& function, const Module* module,
                                              NameScratch& scratch) {
  scratch.reset(function);

  std::optional<Name> duplicate;
  std::uint32_t position = 0;
  auto define = [&](Name name) {
    if (!scratch.positions.insert(name, position++) && !duplicate) [[unlikely]]
      duplicate = name;
  };
  auto note_type = [&](Typeref type) {
    if (auto number = type.wildcard_number()) [[unlikely]]
      scratch.wildcards.push_back(*number);
  };
  // A use of a name not defined yet may still be defined further down: it waits for the end.
  auto use = [&](Name name) {
    if (!scratch.positions.contains(name)) scratch.pending.push_back(name);
  };
  for (const auto& [name, type] : function.params) {
    define(name);
    note_type(type);
  }

  const ZoDorov* meta = nullptr;
  std::optional<Label> misplaced_phi;
  std::optional<std::pair<Label, Label>> missing_target;  // the target, and the block that names it
  std::optional<Error> bad_pointer;
  auto check_pointer = [&](const AnyConst& constant) {
    const auto* pointer = std::get_if<FunctionPointer>(&constant);
    if (!pointer || bad_pointer) return;
    if (auto checked = check_function_pointer(*module, function, *pointer); !checked) [[unlikely]]
      bad_pointer = std::move(checked).error();
  };
  for (const auto& [label, block] : function.body) {
    bool after_non_phi = false;
    const auto& insts = block.instructions;
    for (std::size_t i = 0; i < insts.size(); ++i) {
      const ZoDorov& inst = insts[i];
      // The walk waits on memory more than it computes: ask for the records ahead.
      if (i + 4 < insts.size()) {
        __builtin_prefetch(&insts[i + 4]);
        __builtin_prefetch(reinterpret_cast<const char*>(&insts[i + 4]) + sizeof(ZoDorov) - 1);
      }
      std::visit(
          [&](const auto& record) {
            using R = std::remove_cvref_t<decltype(record)>;
            constexpr ZoDorovOp op = R::op;
            if constexpr (is_meta(op))
              if (!function.is_meta && !meta) meta = &inst;
            if constexpr (op == ZoDorovOp::Phi) {
              if (after_non_phi && !misplaced_phi) misplaced_phi = label;
            } else {
              after_non_phi = true;
            }
            for_each_referenced_type(record, note_type);
            for_each_operand(record, [&](const Operand& operand) {
              if (const auto* name = std::get_if<Name>(&operand))
                use(*name);
              else if (const auto* constant = std::get_if<AnyConst>(&operand); constant && module)
                check_pointer(*constant);
            });
            if (auto dest = destination(record)) define(*dest);
          },
          inst);
    }
    auto target = [&](Label to) {
      if (!missing_target && !function.body.contains(to)) missing_target.emplace(to, label);
    };
    if (const auto* branch = std::get_if<Branch>(&block.terminator)) {
      target(branch->true_target);
      target(branch->false_target);
    } else if (const auto* jump = std::get_if<Jump>(&block.terminator)) {
      target(jump->target);
    }
    for_each_operand(block.terminator, [&](const Operand& operand) {
      if (const auto* name = std::get_if<Name>(&operand)) use(*name);
    });
  }

  // The findings, reported in the order of the checks.
  std::ranges::sort(scratch.wildcards);
  const auto used_end = std::unique(scratch.wildcards.begin(), scratch.wildcards.end());
  if (!std::ranges::equal(scratch.wildcards.begin(), used_end, function.wildcard_types.begin(),
                          function.wildcard_types.end())) [[unlikely]]
    return check_wildcard_soundness(function);
  if (meta) [[unlikely]]
    return check_meta_instructions(function);
  if (misplaced_phi) [[unlikely]]
    return std::unexpected(Error(Error::MisplacedPhi{*misplaced_phi}));
  if (missing_target) [[unlikely]]
    return std::unexpected(Error(Error::UndefinedBlock{missing_target->first, function_label(function)}));
  if (duplicate) [[unlikely]]
    return std::unexpected(Error(Error::DuplicateDefinition{*duplicate}));
  for (Name name : scratch.pending)
    if (!scratch.positions.contains(name)) [[unlikely]]
      return std::unexpected(Error(Error::UndefinedName{name}));
  ZV_TRY(check_size_limits(function));
  ZV_TRY(check_entry_block(function));
  if (bad_pointer) [[unlikely]]
    return std::unexpected(std::move(*bad_pointer));
  return {};
}

}  // namespace detail

std::expected<void, Error> Module::verify_func(const Function& function) const {
  auto check_target = [&](const Operand& operand) -> Result {
    const auto* constant = std::get_if<AnyConst>(&operand);
    const auto* pointer = constant ? std::get_if<FunctionPointer>(constant) : nullptr;
    if (!pointer) return {};
    return check_function_pointer(*this, function, *pointer);
  };
  // Terminator operands are left alone: storage from another writer may keep a function pointer
  // in a `ret` or a branch condition that its parser did not resolve, and refusing that would
  // refuse valid modules. Our parser rewrites those placeholders anyway.
  return detail::for_each_use<detail::Uses::InstructionsOnly>(function, check_target);
}

std::expected<void, Error> Module::verify() const { return verify(pass_threads(*this)); }

std::expected<void, Error> Module::verify(unsigned threads) const {
  std::vector<const Function*> list;
  list.reserve(functions.size());
  for (const auto& [uuid, function] : functions) {
    if (!function)
      throw std::logic_error("Module::verify: module holds an empty function " + uuid.to_string());
    list.push_back(function.get());
  }
  std::vector<std::optional<Error>> failures(list.size());
  const std::size_t first = first_stop_in_order(
      list.size(), threads, 8, [] { return detail::NameScratch(); },
      [&](detail::NameScratch& scratch, std::size_t i) {
        auto verified = detail::verify_in_one_walk(*list[i], this, scratch);
        if (verified) return true;
        failures[i] = std::move(verified).error();
        return false;
      });
  if (first < list.size()) return std::unexpected(std::move(*failures[first]));
  return {};
}

namespace detail {

std::expected<void, Error> verify_module_check_by_check(const Module& module) {
  for (const auto& [uuid, function] : module.functions) {
    ZV_TRY(verify_check_by_check(*function));
    ZV_TRY(module.verify_func(*function));
  }
  return {};
}

}  // namespace detail

}  // namespace zodorov
