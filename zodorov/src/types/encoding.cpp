#include "zodorov/src/types/encoding.hpp"

namespace zodorov {

// The variant forms are generic; instantiating them here keeps them out of every caller.
IoResult<void> encode(Writer& writer, const PrimaryType& type) { return encode_variant(writer, type); }
IoResult<PrimaryType> decode(Reader& reader, As<PrimaryType>) { return decode_variant<PrimaryType>(reader); }
IoResult<void> encode(Writer& writer, const AnyType& type) { return encode_variant(writer, type); }
IoResult<AnyType> decode(Reader& reader, As<AnyType>) { return decode_variant<AnyType>(reader); }

}  // namespace zodorov
