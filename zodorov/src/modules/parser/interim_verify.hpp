// INTERIM: stand-ins for the function and module checks that are being written on another branch
// (`Function::normalize_ssa`, `Function::should_be_meta_function`, `Module::verify`). They cover
// only what the parser needs until then; delete this file once the real ones land and call those.
#pragma once

#include <expected>

#include "zodorov/src/modules/module.hpp"
#include "zodorov/src/utils/error.hpp"

namespace zodorov::parser::interim {

std::expected<void, Error> normalize_ssa(Function& function);
bool should_be_meta_function(const Function& function);
std::expected<void, Error> verify(const Module& module);

}  // namespace zodorov::parser::interim
