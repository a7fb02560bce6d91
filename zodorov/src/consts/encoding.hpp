// The binary forms of constants. Big integers are written in two's complement, least significant
// byte first, in the shortest form that keeps the sign, behind a u32 byte count; readers accept
// longer forms too. A decimal is its unscaled digits (a big integer) and then its i64 scale. The
// compact forms held by constants are written exactly as the `BigInt` and `BigDecimal` they equal.
#pragma once

#include "zodorov/src/consts/consts.hpp"
#include "zodorov/src/types/encoding.hpp"
#include "zodorov/src/utils/borsh.hpp"

namespace zodorov {

[[nodiscard]] IoResult<void> serialize_bigint_borsh(Writer& writer, const BigInt& value);
[[nodiscard]] IoResult<BigInt> deserialize_bigint_borsh(Reader& reader);

[[nodiscard]] inline IoResult<void> encode(Writer& writer, const BigInt& value) {
  return serialize_bigint_borsh(writer, value);
}
inline IoResult<BigInt> decode(Reader& reader, As<BigInt>) { return deserialize_bigint_borsh(reader); }

[[nodiscard]] IoResult<void> encode(Writer& writer, const CompactInt& value);
[[nodiscard]] IoResult<CompactInt> decode(Reader& reader, As<CompactInt>);
[[nodiscard]] IoResult<void> encode(Writer& writer, const CompactDecimal& value);
[[nodiscard]] IoResult<CompactDecimal> decode(Reader& reader, As<CompactDecimal>);

ZV_FIELDS(BigDecimal, digits, scale)
ZV_FIELDS(IConst, ty, value)
ZV_FIELDS(FConst, ty, value)
ZV_FIELDS(InternalFunctionPointer, uuid)
ZV_FIELDS(ExternalFunctionPointer, uuid)

static_assert(variant_tag<FunctionPointer, InternalFunctionPointer>() == 0 &&
              variant_tag<FunctionPointer, ExternalFunctionPointer>() == 1 &&
              std::variant_size_v<FunctionPointer> == 2);
static_assert(variant_tag<AnyConst, IConst>() == 0 && variant_tag<AnyConst, FConst>() == 1 &&
              variant_tag<AnyConst, FunctionPointer>() == 2 && std::variant_size_v<AnyConst> == 3);

[[nodiscard]] IoResult<void> encode(Writer& writer, const AnyConst& value);
[[nodiscard]] IoResult<AnyConst> decode(Reader& reader, As<AnyConst>);

}  // namespace zodorov
