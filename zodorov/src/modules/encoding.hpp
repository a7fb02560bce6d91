// The binary forms of names, labels and operands. `Name` and `Label` are their u32 numbers.
#pragma once

#include "zodorov/src/consts/encoding.hpp"
#include "zodorov/src/modules/operand.hpp"
#include "zodorov/src/utils/borsh.hpp"

namespace zodorov {

ZV_FIELDS(Name, value)
ZV_FIELDS(Label, value)
ZV_FIELDS(Undef, ty)

static_assert(variant_tag<Operand, Name>() == 0 && variant_tag<Operand, AnyConst>() == 1 &&
              variant_tag<Operand, Undef>() == 2 && std::variant_size_v<Operand> == 3);

[[nodiscard]] IoResult<void> encode(Writer& writer, const Operand& operand);
[[nodiscard]] IoResult<Operand> decode(Reader& reader, As<Operand>);

}  // namespace zodorov
