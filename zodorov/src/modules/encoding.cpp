/*
 * Binary encoding of operands, handed to the borsh utilities' generic variant helpers.
 */
#include "zodorov/src/modules/encoding.hpp"

namespace zodorov {

IoResult<void> encode(Writer& writer, const Operand& operand) { return encode_variant(writer, operand); }
IoResult<Operand> decode(Reader& reader, As<Operand>) { return decode_variant<Operand>(reader); }

}  // namespace zodorov
