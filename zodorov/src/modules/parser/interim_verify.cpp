/*
 * Renames a function's parameters and instruction destinations to consecutive numbers, reports
 * whether any instruction is meta, and checks each function of a module for meta instructions,
 * function-pointer targets and an entry block. Renaming runs in two passes, definitions first and
 * uses second, so a use may sit in an earlier block than its definition.
 */
#include "zodorov/src/modules/parser/interim_verify.hpp"

#include <map>

namespace zodorov::parser::interim {

// Numbers follow parameter order, then block and instruction order: for parameters (a, b), a
// becomes 0, b becomes 1 and the first destination 2.
std::expected<void, Error> normalize_ssa(Function& function) {
  std::map<Name, Name> renamed;
  std::uint32_t next = 0;
  for (auto& param : function.params) {
    renamed[param.first] = Name{next};
    param.first = Name{next++};
  }
  for (auto& [label, block] : function.body)
    for (ZoDorov& inst : block.instructions)
      std::visit(
          [&](auto& record) {
            // Records without a dest are skipped; an optional dest gets a number only when set.
            if constexpr (requires { record.dest; }) {
              using D = std::remove_cvref_t<decltype(record.dest)>;
              if constexpr (std::is_same_v<D, Name>) {
                // A name defined twice maps to its later number, so every use takes that one.
                renamed[record.dest] = Name{next};
                record.dest = Name{next++};
              } else if (record.dest) {
                renamed[*record.dest] = Name{next};
                record.dest = Name{next++};
              }
            }
          },
          inst);
  std::optional<Name> failure;
  const auto rename = [&](Operand& operand) {
    // Only the first undefined name is kept, and later operands stay unrenamed; definitions and
    // earlier uses remain rewritten on failure.
    if (failure) return;
    if (auto* name = std::get_if<Name>(&operand)) {
      auto found = renamed.find(*name);
      if (found == renamed.end()) {
        failure = *name;
        return;
      }
      *name = found->second;
    }
  };
  for (auto& [label, block] : function.body) {
    for (ZoDorov& inst : block.instructions)
      for (Operand* operand : operands_mut(inst)) rename(*operand);
    if (auto* branch = std::get_if<Branch>(&block.terminator)) rename(branch->condition);
    if (auto* ret = std::get_if<Ret>(&block.terminator); ret && ret->value) rename(*ret->value);
  }
  if (failure) return std::unexpected(Error::UndefinedName{*failure});
  return {};
}

bool should_be_meta_function(const Function& function) {
  for (const auto& [label, block] : function.body)
    for (const ZoDorov& inst : block.instructions)
      if (is_meta(opcode(inst))) return true;
  return false;
}

std::expected<void, Error> verify(const Module& module) {
  for (const auto& [uuid, function] : module.functions) {
    // Errors name the function, or its uuid text when it has no name.
    const std::string label = function->name ? *function->name : uuid.to_string();
    for (const auto& [l, block] : function->body)
      for (const ZoDorov& inst : block.instructions) {
        if (is_meta(opcode(inst)) && !function->is_meta)
          return std::unexpected(Error::MetaInstructionInRegularFunction{label, "?"});
        for (const Operand* operand : operands(inst))
          if (const auto* constant = std::get_if<AnyConst>(operand))
            if (const auto* pointer = std::get_if<FunctionPointer>(constant)) {
              if (const auto* internal = std::get_if<InternalFunctionPointer>(pointer)) {
                // A pointer to the function itself is accepted.
                if (internal->uuid != uuid && !module.functions.contains(internal->uuid))
                  return std::unexpected(Error::UndefinedInternalFunction{label, internal->uuid});
              } else {
                const Uuid target = std::get<ExternalFunctionPointer>(*pointer).uuid;
                if (!module.external_functions.contains(target))
                  return std::unexpected(Error::UndefinedExternalFunction{label, target});
              }
            }
      }
    // Checked after the instructions, so an instruction error in the same function is reported
    // first.
    if (!function->body.contains(Label{0})) return std::unexpected(Error::MissingEntryBlock{});
  }
  return {};
}

}  // namespace zodorov::parser::interim
