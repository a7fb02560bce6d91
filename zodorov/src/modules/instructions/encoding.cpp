/*
 * Hand-written binary forms for the two instruction parts that are not plain field lists, plus the
 * single instantiation of the instruction variant form. A calling convention is its kind byte,
 * followed by a u32 only for Numbered. Instruction flags are a u32 whose unknown bits are cleared
 * on read.
 */
#include "zodorov/src/modules/instructions/encoding.hpp"

namespace zodorov {

IoResult<void> encode(Writer& writer, const CallingConvention& cconv) {
  ZV_TRY(encode(writer, static_cast<std::uint8_t>(cconv.kind())));
  if (cconv.kind() == CallingConvention::Kind::Numbered) return encode(writer, cconv.number());
  return {};
}

IoResult<CallingConvention> decode(Reader& reader, As<CallingConvention>) {
  ZV_TRY_ASSIGN(std::uint8_t tag, decode<std::uint8_t>(reader));
  constexpr auto numbered = static_cast<std::uint8_t>(CallingConvention::Kind::Numbered);
  // Every byte above Numbered is rejected, e.g. 0x0f; 0x0e is Numbered and reads its number next.
  if (tag > numbered) return std::unexpected(unexpected_variant_tag(tag));
  if (tag < numbered) return CallingConvention(static_cast<CallingConvention::Kind>(tag));
  ZV_TRY_ASSIGN(std::uint32_t number, decode<std::uint32_t>(reader));
  return CallingConvention::numbered(number);
}

IoResult<void> encode(Writer& writer, InstructionFlags flags) { return encode(writer, flags.bits()); }

IoResult<InstructionFlags> decode(Reader& reader, As<InstructionFlags>) {
  ZV_TRY_ASSIGN(std::uint32_t bits, decode<std::uint32_t>(reader));
  // Reading all ones keeps only the named bits, so a decoded set can differ from the u32 that was
  // written.
  return InstructionFlags::from_bits_truncate(bits);
}

// The generic variant form, instantiated once here rather than in every caller.
IoResult<void> encode(Writer& writer, const ZoDorov& inst) { return encode_variant(writer, inst); }
IoResult<ZoDorov> decode(Reader& reader, As<ZoDorov>) { return decode_variant<ZoDorov>(reader); }

}  // namespace zodorov
