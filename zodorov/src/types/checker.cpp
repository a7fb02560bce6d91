#include "zodorov/src/types/checker.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "zodorov/src/modules/fmt.hpp"
#include "zodorov/src/utils/in_order.hpp"
#include "zodorov/src/utils/name_map.hpp"

namespace zodorov {

namespace {

// ---- What the kind tests see of a type ---------------------------------------------------------

// A type as the kind tests see it, copied out of the registry so that no guard outlives a lookup.
// `Other` is every type no kind test accepts: extension and label types, aggregates, wildcards
// and identifiers the registry does not hold.
struct TypeInfo {
  enum class Kind : std::uint8_t { Other, Int, Float, Ptr, Vector };
  Kind kind = Kind::Other;
  Kind element = Kind::Other;  // of a vector
  std::uint32_t width = 0;     // of an integer, or of an integer vector's element
  FType float_kind{};          // of a float, or of a float vector's element
  VcSize size{};               // of a vector

  bool is_vector() const { return kind == Kind::Vector; }
  /// The type's own kind, or its element's for a vector.
  Kind lane() const { return is_vector() ? element : kind; }
};
using K = TypeInfo::Kind;

struct Describe {
  TypeInfo operator()(const IType& type) const { return {.kind = K::Int, .width = type.num_bits}; }
  TypeInfo operator()(FType type) const { return {.kind = K::Float, .float_kind = type}; }
  TypeInfo operator()(PtrType) const { return {.kind = K::Ptr}; }
  TypeInfo operator()(const VectorType& type) const {
    TypeInfo info = std::visit(*this, type.element);
    info.element = info.kind;
    info.kind = K::Vector;
    info.size = type.size;
    return info;
  }
  TypeInfo operator()(const auto&) const { return {}; }  // extension, wildcard, label
};

// ---- Kind tests ---------------------------------------------------------------------------------

// The kind tests of the rules. Scalar tests reject vectors; the "or <N x ...>" tests take vectors
// of either size kind.
//   test            expected text (of a failing test)  accepts the type `t` when
#define ZV_KIND_TESTS(X)                                                \
  X(None, "", true)                                                     \
  X(IntOrIntVector, "iN or <N x iN>", t.lane() == K::Int)               \
  X(FloatOrFloatVector, "fp or <N x fp>", t.lane() == K::Float)         \
  X(I1OrI1Vector, "i1 or <N x i1>", t.lane() == K::Int && t.width == 1) \
  X(Int, "iN", t.kind == K::Int)                                        \
  X(Float, "fp", t.kind == K::Float)                                    \
  X(I1, "i1", t.kind == K::Int && t.width == 1)                         \
  X(Ptr, "ptr", t.kind == K::Ptr)                                       \
  X(IntOrFloat, "fp or iN", t.kind == K::Int || t.kind == K::Float)     \
  X(IntAtLeast2, "iN (N >= 2)", t.kind == K::Int && t.width >= 2)

#define ZV_KIND_TEST_NAME_(test, expected, accepts) test,
enum class KindTest : std::uint8_t { ZV_KIND_TESTS(ZV_KIND_TEST_NAME_) };
#undef ZV_KIND_TEST_NAME_

struct KindTestRow {
  std::string_view expected;
  bool (*accepts)(const TypeInfo&);
};
#define ZV_KIND_TEST_ROW_(test, expected, accepts) \
  KindTestRow{expected, []([[maybe_unused]] const TypeInfo& t) { return accepts; }},
constexpr KindTestRow kind_tests[] = {ZV_KIND_TESTS(ZV_KIND_TEST_ROW_)};
#undef ZV_KIND_TEST_ROW_

constexpr const KindTestRow& row(KindTest test) { return kind_tests[static_cast<std::size_t>(test)]; }

// ---- Rules --------------------------------------------------------------------------------------

// Operands that a shaped rule requires to have one exact type (compared by identifier).
enum class Exact : std::uint8_t { None, EveryOperandIsResult, FirstOperandIsPtr };

// Rules of one shape: the result type's kind test, then the first operand's, then the exact
// operand types, in that order. Only the operands these name are typed.
//   rule         result test         first operand test  exact operand types
#define ZV_SHAPED_RULES(X)                                   \
  X(IntArith, IntOrIntVector, None, EveryOperandIsResult)    \
  X(FpArith, FloatOrFloatVector, None, EveryOperandIsResult) \
  X(Address, None, Ptr, None)                                \
  X(Count, None, Int, None)                                  \
  X(Callee, None, None, FirstOperandIsPtr)                   \
  X(Incoming, None, None, EveryOperandIsResult)              \
  X(Condition, None, I1, None)                               \
  X(Definedness, I1, None, None)                             \
  X(Probability, Float, IntOrFloat, None)                    \
  X(Statistic, IntAtLeast2, None, None)                      \
  X(Unchecked, None, None, None)
// Rules with steps of their own (TypeChecker::State::own).
#define ZV_OWN_RULES(X) X(ICompare) X(FCompare) X(Choice) X(Convert) X(ElementAddress) X(Insert) X(Extract)

#define ZV_RULE_NAME_(rule, ...) rule,
enum class TypeRule : std::uint8_t { ZV_SHAPED_RULES(ZV_RULE_NAME_) ZV_OWN_RULES(ZV_RULE_NAME_) };
#undef ZV_RULE_NAME_

struct Shape {
  KindTest result;
  KindTest first;
  Exact exact;
};
#define ZV_RULE_SHAPE_(rule, result, first, exact) Shape{KindTest::result, KindTest::first, Exact::exact},
constexpr Shape shapes[] = {ZV_SHAPED_RULES(ZV_RULE_SHAPE_)};
#undef ZV_RULE_SHAPE_

constexpr bool is_shaped(TypeRule rule) { return static_cast<std::size_t>(rule) < std::size(shapes); }

// The rule of every opcode, from the instruction table.
constexpr TypeRule rule_of[] = {
#define ZV_OPCODE(Record, mnemonic, Family, Layout, Rule, ...) TypeRule::Rule,
#include "zodorov/src/modules/instructions/opcodes.def"
};
static_assert(std::size(rule_of) == opcode_count);

// ---- Cast kinds ---------------------------------------------------------------------------------

// What a cast asks of its value and its result type. Each test yields a measure for the relation:
// an integer width, a float kind, nothing for the pointer, a bit size for bitcast.
enum class CastTest : std::uint8_t { IntWidth, FloatKind, Pointer, BitcastClass };
enum class CastRelation : std::uint8_t { None, Narrower, Wider, SmallerFloat, LargerFloat, SameSize };

struct CastRule {
  CastVariant variant;
  CastTest value, result;
  CastRelation relation;  // of the value's measure to the result's
};
constexpr CastRule cast_rules[] = {
    // kind                 value                  result                 relation
    {CastVariant::Trunc, CastTest::IntWidth, CastTest::IntWidth, CastRelation::Narrower},
    {CastVariant::ZExt, CastTest::IntWidth, CastTest::IntWidth, CastRelation::Wider},
    {CastVariant::SExt, CastTest::IntWidth, CastTest::IntWidth, CastRelation::Wider},
    {CastVariant::FpTrunc, CastTest::FloatKind, CastTest::FloatKind, CastRelation::SmallerFloat},
    {CastVariant::FpExt, CastTest::FloatKind, CastTest::FloatKind, CastRelation::LargerFloat},
    {CastVariant::FpToUI, CastTest::FloatKind, CastTest::IntWidth, CastRelation::None},
    {CastVariant::FpToSI, CastTest::FloatKind, CastTest::IntWidth, CastRelation::None},
    {CastVariant::UIToFp, CastTest::IntWidth, CastTest::FloatKind, CastRelation::None},
    {CastVariant::SIToFp, CastTest::IntWidth, CastTest::FloatKind, CastRelation::None},
    {CastVariant::PtrToInt, CastTest::Pointer, CastTest::IntWidth, CastRelation::None},
    {CastVariant::IntToPtr, CastTest::IntWidth, CastTest::Pointer, CastRelation::None},
    {CastVariant::Bitcast, CastTest::BitcastClass, CastTest::BitcastClass, CastRelation::SameSize},
};
static_assert(std::size(cast_rules) == keyword_count<CastVariant>);
static_assert([] {
  for (std::size_t i = 0; i < std::size(cast_rules); ++i)
    if (static_cast<std::size_t>(cast_rules[i].variant) != i) return false;
  return true;
}());

enum class Direction : std::uint8_t { Smaller, Larger };

/// The keywords of the float kinds strictly smaller or larger (in bytes) than `kind`, in kind
/// order, joined by ", ".
std::string allowed_float_kinds(FType kind, Direction direction) {
  std::string allowed;
  for (std::size_t i = 0; i < keyword_count<FType>; ++i) {
    const auto other = static_cast<FType>(i);
    const bool fits = direction == Direction::Smaller ? byte_size(other) < byte_size(kind)
                                                      : byte_size(other) > byte_size(kind);
    if (!fits) continue;
    if (!allowed.empty()) allowed += ", ";
    allowed += keyword(other);
  }
  return allowed;
}

std::uint32_t bit_size(FType kind) { return byte_size(kind) * 8; }

// ---- Index steps --------------------------------------------------------------------------------

// One index step into a type, copied out of the registry so that the element can be interned
// after the guard is gone.
struct Step {
  enum class Kind : std::uint8_t { Other, Array, Struct, FixedVector, ScalableVector };
  Kind kind = Kind::Other;
  std::uint64_t count = 0;                  // array count, member count or lane count
  Typeref next{};                           // the array's element, or the member at the index
  std::optional<PrimaryBasicType> element;  // a vector's element
};

std::optional<std::uint64_t> struct_index(const Operand& index) {
  const auto* constant = std::get_if<AnyConst>(&index);
  const auto* integer = constant ? std::get_if<IConst>(constant) : nullptr;
  if (!integer) return std::nullopt;
  return integer->value.to<std::uint32_t>();
}

template <class T>
std::unexpected<Error> fail(T&& kind) {
  return std::unexpected(Error(std::forward<T>(kind)));
}

}  // namespace

// ---- The check ---------------------------------------------------------------------------------

// The registry only grows and never changes a type, so what a lookup or an interning answered
// holds for the whole check, and for later checks against the same registry; remembering it keeps
// the registry's locks off the common path.
struct TypeChecker::Memo {
  std::unordered_map<Typeref, TypeInfo> infos;
  std::unordered_map<std::uint32_t, Typeref> int_types;
  std::array<std::optional<Typeref>, keyword_count<FType>> float_types;
  std::optional<Typeref> ptr_type;
  std::unordered_map<Typeref, std::pair<Step, std::vector<Typeref>>> steps;  // a struct's members too
};

struct TypeChecker::State {
  State(TypeRegistry& r, Interning i, Memo* shared)
      : registry(r), interning(i), memo(shared ? *shared : own_memo) {}

  TypeRegistry& registry;
  const Interning interning;
  NameMap<Typeref> names;  // a repeated parameter keeps its last type; a result its first
  // The subject of the rule that runs, for error texts: an instruction or a terminator.
  const ZoDorov* inst = nullptr;
  const ZvTerminator* terminator = nullptr;

  Memo own_memo;
  Memo& memo;

  // ---- Registry -------------------------------------------------------------------------------

  const TypeInfo& describe(Typeref type) {
    // Rules ask about the same type several times in a row (an iadd's result and its operands).
    if (last_described && last_described->first == type) return last_described->second;
    auto found = memo.infos.find(type);
    if (found == memo.infos.end()) found = memo.infos.emplace(type, look_up(type)).first;
    last_described = &*found;  // the map's nodes stay where they are as it grows
    return found->second;
  }
  const std::pair<const Typeref, TypeInfo>* last_described = nullptr;
  TypeInfo look_up(Typeref type) const {
    const auto entry = registry.get(type);  // its guard ends with this call
    if (!entry) return {};
    const auto* primary = std::get_if<PrimaryType>(&**entry);
    return primary ? std::visit(Describe{}, *primary) : TypeInfo{};
  }

  Typeref intern(AnyType type) {
    if (interning == Interning::Allowed) return registry.search_or_insert(std::move(type));
    if (auto found = registry.search(type)) return *found;
    throw WouldIntern{};
  }

  Typeref int_type(std::uint32_t bits) {
    if (auto found = memo.int_types.find(bits); found != memo.int_types.end()) return found->second;
    return memo.int_types.emplace(bits, intern(PrimaryType{IType{bits}})).first->second;
  }
  Typeref float_type(FType kind) {
    auto& slot = memo.float_types[static_cast<std::size_t>(kind)];
    if (!slot) slot = intern(PrimaryType{kind});
    return *slot;
  }
  Typeref pointer_type() {
    if (!memo.ptr_type) memo.ptr_type = intern(PrimaryType{PtrType{}});
    return *memo.ptr_type;
  }
  /// A vector's element as a type of its own.
  Typeref element_type(const PrimaryBasicType& element) {
    if (const auto* integer = std::get_if<IType>(&element)) return int_type(integer->num_bits);
    if (const auto* kind = std::get_if<FType>(&element)) return float_type(*kind);
    if (std::holds_alternative<PtrType>(element)) return pointer_type();
    if (const auto* wildcard = std::get_if<WildcardType>(&element))
      return Typeref::wildcard(wildcard->number);
    return intern(PrimaryType{std::get<ExtType>(element)});
  }

  /// How indices step into `type`, the member at `index` for a struct. Registered types never
  /// change, so what the registry said of a type is remembered with the rest of the memo.
  Step look_step(Typeref type, std::optional<std::uint64_t> index) {
    auto found = memo.steps.find(type);
    if (found == memo.steps.end()) found = memo.steps.emplace(type, look_steps(type)).first;
    const auto& [shape, members] = found->second;
    Step step = shape;
    if (step.kind == Step::Kind::Struct && index && *index < step.count) step.next = members[*index];
    return step;
  }
  std::pair<Step, std::vector<Typeref>> look_steps(Typeref type) const {
    const auto entry = registry.get(type);  // its guard ends with this call
    Step step;
    std::vector<Typeref> members;
    if (!entry) return {step, members};
    if (const auto* array = std::get_if<ArrayType>(&**entry)) {
      step = {Step::Kind::Array, array->count, array->element, std::nullopt};
    } else if (const auto* aggregate = std::get_if<StructType>(&**entry)) {
      step.kind = Step::Kind::Struct;
      step.count = aggregate->elements.size();
      members.assign(aggregate->elements.begin(), aggregate->elements.end());
    } else if (const auto* vector = std::get_if<VectorType>(&std::get<PrimaryType>(**entry))) {
      step.kind =
          vector->size.kind == VcSize::Kind::Fixed ? Step::Kind::FixedVector : Step::Kind::ScalableVector;
      step.count = vector->size.count;
      step.element = vector->element;
    }
    return {step, members};
  }

  // ---- Errors (texts built only here) -----------------------------------------------------------

  std::string subject() const {
    return inst ? text_of(fmt(*inst, registry)) : text_of(fmt(*terminator, &registry));
  }
  std::string text(Typeref type) const { return text_of(registry.fmt(type)); }

  std::unexpected<Error> mismatch(std::string expected, std::string found) const {
    return fail(Error::TypeMismatch{subject(), std::move(expected), std::move(found)});
  }
  std::unexpected<Error> mismatch(std::string_view expected, Typeref found) const {
    return mismatch(std::string(expected), text(found));
  }
  std::unexpected<Error> mismatch(Typeref expected, Typeref found) const {
    return mismatch(text(expected), text(found));
  }
  std::unexpected<Error> out_of_bounds(std::uint64_t index, Typeref type, std::uint64_t maximum) const {
    return fail(Error::IndexOutOfBounds{index, text(type), maximum, subject()});
  }

  // ---- Operands ---------------------------------------------------------------------------------

  [[nodiscard]] std::expected<Typeref, Error> operand_type(const Operand& operand) {
    if (const auto* name = std::get_if<Name>(&operand)) {
      if (auto type = names.find(*name)) return *type;
      return fail(Error::UndefinedName{*name});
    }
    if (const auto* undef = std::get_if<Undef>(&operand)) return undef->ty;
    const auto& constant = std::get<AnyConst>(operand);
    if (const auto* integer = std::get_if<IConst>(&constant)) return int_type(integer->ty.num_bits);
    if (const auto* real = std::get_if<FConst>(&constant)) return float_type(real->ty);
    return pointer_type();
  }

  [[nodiscard]] std::expected<void, Error> expect(KindTest test, Typeref type) {
    if (row(test).accepts(describe(type))) return {};
    return mismatch(row(test).expected, type);
  }
  [[nodiscard]] std::expected<void, Error> expect_operand(KindTest test, const Operand& operand) {
    ZV_TRY_ASSIGN(const Typeref type, operand_type(operand));
    return expect(test, type);
  }
  [[nodiscard]] std::expected<void, Error> expect_exact(Typeref expected, Typeref found) const {
    if (found == expected) return {};
    return mismatch(expected, found);
  }

  // ---- Shaped rules -----------------------------------------------------------------------------

  template <Shape shape, class Record>
  [[nodiscard]] std::expected<void, Error> shaped(const Record& r) {
    if constexpr (shape.result != KindTest::None) ZV_TRY(expect(shape.result, r.ty));
    if constexpr (shape.first != KindTest::None) ZV_TRY(expect_operand(shape.first, first_operand(r)));
    if constexpr (shape.exact == Exact::FirstOperandIsPtr) {
      ZV_TRY_ASSIGN(const Typeref callee, operand_type(first_operand(r)));
      ZV_TRY(expect_exact(pointer_type(), callee));
    } else if constexpr (shape.exact == Exact::EveryOperandIsResult) {
      std::expected<void, Error> result;
      for_each_operand(r, [&](const Operand& operand) {
        if (!result) return;
        if (auto type = operand_type(operand); !type)
          result = std::unexpected(std::move(type).error());
        else
          result = expect_exact(r.ty, *type);
      });
      return result;
    }
    return {};
  }
  template <class Record>
  static const Operand& first_operand(const Record& r) {
    const Operand* first = nullptr;
    for_each_operand(r, [&](const Operand& operand) {
      if (!first) first = &operand;
    });
    if (!first) throw std::logic_error("a rule tests the first operand of a record that has none");
    return *first;
  }

  // ---- Rules of their own -----------------------------------------------------------------------

  template <TypeRule rule, class Record>
  [[nodiscard]] std::expected<void, Error> own(const Record& r) {
    if constexpr (rule == TypeRule::ICompare)
      return compare(r, K::Int, row(KindTest::Int).expected);
    else if constexpr (rule == TypeRule::FCompare)
      return compare(r, K::Float, row(KindTest::Float).expected);
    else if constexpr (rule == TypeRule::Choice)
      return choice(r);
    else if constexpr (rule == TypeRule::Convert)
      return convert(r);
    else if constexpr (rule == TypeRule::ElementAddress)
      return element_address(r);
    else if constexpr (rule == TypeRule::Insert)
      return insert(r);
    else {
      static_assert(rule == TypeRule::Extract);
      return extract(r);
    }
  }

  // A comparison yields i1, or a vector of i1 of its operands' shape.
  template <class Record>
  [[nodiscard]] std::expected<void, Error> compare(const Record& r, K lane, std::string_view lane_text) {
    ZV_TRY(expect(KindTest::I1OrI1Vector, r.ty));
    ZV_TRY_ASSIGN(const Typeref lhs, operand_type(r.lhs));
    ZV_TRY_ASSIGN(const Typeref rhs, operand_type(r.rhs));
    ZV_TRY(expect_exact(lhs, rhs));
    const TypeInfo result = describe(r.ty);
    const TypeInfo& operand = describe(lhs);
    if (!result.is_vector()) {
      if (operand.kind == lane) return {};
      return mismatch(lane_text, lhs);
    }
    if (operand.is_vector() && operand.size == result.size && operand.element == lane) return {};
    return mismatch(fmt::format("<{} x {}>", result.size, lane_text), lhs);
  }

  template <class Record>
  [[nodiscard]] std::expected<void, Error> choice(const Record& r) {
    ZV_TRY(expect_operand(KindTest::I1, r.condition));
    ZV_TRY_ASSIGN(const Typeref on_true, operand_type(r.true_value));
    ZV_TRY_ASSIGN(const Typeref on_false, operand_type(r.false_value));
    ZV_TRY(expect_exact(r.ty, on_true));
    return expect_exact(r.ty, on_false);
  }

  // ---- Casts ----

  [[nodiscard]] std::expected<std::uint32_t, Error> expect_int_width(const TypeInfo& info,
                                                                     Typeref type) const {
    if (info.lane() == K::Int) return info.width;
    return mismatch(row(KindTest::Int).expected, type);
  }
  [[nodiscard]] std::expected<FType, Error> expect_float_kind(const TypeInfo& info, Typeref type) const {
    if (info.lane() == K::Float) return info.float_kind;
    return mismatch(row(KindTest::Float).expected, type);
  }
  [[nodiscard]] std::expected<void, Error> expect_ptr_type(const TypeInfo& info, Typeref type) const {
    if (info.kind == K::Ptr) return {};
    return mismatch(row(KindTest::Ptr).expected, type);
  }
  /// The bit size of a float, an integer or a vector of either (the shape step has made the lane
  /// counts equal). A float is tried first; the texts of the failed tries are never built, since
  /// only the combined error is reported.
  [[nodiscard]] std::expected<std::uint32_t, Error> bitcast_class_check(const TypeInfo& info,
                                                                        Typeref type) const {
    if (info.lane() == K::Float) return bit_size(info.float_kind);
    if (info.lane() == K::Int) return info.width;
    return mismatch("iN or fp or <K x iN> or <K x fp>", type);
  }
  [[nodiscard]] std::expected<std::uint32_t, Error> measure(CastTest test, const TypeInfo& info,
                                                            Typeref type) const {
    switch (test) {
      case CastTest::IntWidth:
        return expect_int_width(info, type);
      case CastTest::FloatKind: {
        ZV_TRY_ASSIGN(const FType kind, expect_float_kind(info, type));
        return static_cast<std::uint32_t>(kind);
      }
      case CastTest::Pointer:
        ZV_TRY(expect_ptr_type(info, type));
        return 0;
      case CastTest::BitcastClass:
        return bitcast_class_check(info, type);
    }
    throw std::logic_error("unknown cast test");
  }

  template <class Record>
  [[nodiscard]] std::expected<void, Error> convert(const Record& r) {
    ZV_TRY_ASSIGN(const Typeref value_type, operand_type(r.value));
    const TypeInfo result = describe(r.ty);
    const TypeInfo value = describe(value_type);
    if (value.is_vector() != result.is_vector() || (result.is_vector() && value.size != result.size)) {
      if (!result.is_vector()) return mismatch("T", value_type);
      return mismatch(fmt::format("<{} x T>", result.size), value_type);
    }
    const CastRule& rule = cast_rules[static_cast<std::size_t>(r.variant)];
    ZV_TRY_ASSIGN(const std::uint32_t from, measure(rule.value, value, value_type));
    ZV_TRY_ASSIGN(const std::uint32_t to, measure(rule.result, result, r.ty));
    const auto from_kind = static_cast<FType>(from);
    switch (rule.relation) {
      case CastRelation::None:
        return {};
      case CastRelation::Narrower:
        if (from > to) return {};
        return mismatch(fmt::format("iN where N < {}", from), r.ty);
      case CastRelation::Wider:
        if (from < to) return {};
        return mismatch(fmt::format("iN where N > {}", from), r.ty);
      case CastRelation::SmallerFloat:
        if (byte_size(from_kind) > byte_size(static_cast<FType>(to))) return {};
        return mismatch("one of " + allowed_float_kinds(from_kind, Direction::Smaller), r.ty);
      case CastRelation::LargerFloat:
        if (byte_size(from_kind) < byte_size(static_cast<FType>(to))) return {};
        return mismatch("one of " + allowed_float_kinds(from_kind, Direction::Larger), r.ty);
      case CastRelation::SameSize:
        if (from == to) return {};
        return mismatch(fmt::format("type of size {}", from), r.ty);
    }
    throw std::logic_error("unknown cast relation");
  }

  // ---- Aggregates ----

  // The result is always the pointer; the type the indices reach is not compared with anything.
  template <class Record>
  [[nodiscard]] std::expected<void, Error> element_address(const Record& r) {
    const Typeref ptr = pointer_type();
    ZV_TRY(expect_exact(ptr, r.ty));
    ZV_TRY_ASSIGN(const Typeref base, operand_type(r.base));
    ZV_TRY(expect_exact(ptr, base));
    for (const Operand& index : r.indices) ZV_TRY(expect_operand(KindTest::Int, index));
    // The first index steps over the pointer itself.
    Typeref current = r.in_ty;
    for (std::size_t i = 1; i < r.indices.size(); ++i) {
      const Operand& index = r.indices[i];
      const std::optional<std::uint64_t> member = struct_index(index);
      const Step step = look_step(current, member);
      switch (step.kind) {
        case Step::Kind::Array:
          current = step.next;  // any index, not compared with the count
          break;
        case Step::Kind::Struct:
          if (!member) return mismatch("constant integer", text_of(fmt_with(index, nullptr)));
          if (*member >= step.count) return out_of_bounds(*member, current, step.count);
          current = step.next;
          break;
        case Step::Kind::FixedVector:
        case Step::Kind::ScalableVector:
          current = element_type(*step.element);  // any index, not compared with the lanes
          break;
        case Step::Kind::Other:
          return mismatch("aggregate type", current);
      }
    }
    return {};
  }

  // insertvalue and extractvalue: constant indices, each checked against its aggregate's size.
  [[nodiscard]] std::expected<Typeref, Error> walk_indices(Typeref current, const IndexList& indices) {
    for (const std::uint32_t index : indices) {
      const Step step = look_step(current, index);
      switch (step.kind) {
        case Step::Kind::Array:
        case Step::Kind::Struct:
          if (index >= step.count) return out_of_bounds(index, current, step.count);
          current = step.next;
          break;
        case Step::Kind::FixedVector:
          if (index >= step.count) return out_of_bounds(index, current, step.count);
          current = element_type(*step.element);
          break;
        case Step::Kind::ScalableVector:
        case Step::Kind::Other:
          return mismatch("aggregate type", current);
      }
    }
    return current;
  }

  template <class Record>
  [[nodiscard]] std::expected<void, Error> insert(const Record& r) {
    ZV_TRY_ASSIGN(const Typeref aggregate, operand_type(r.aggregate));
    ZV_TRY_ASSIGN(const Typeref value, operand_type(r.value));
    ZV_TRY(expect_exact(r.ty, aggregate));
    ZV_TRY_ASSIGN(const Typeref reached, walk_indices(aggregate, r.indices));
    return expect_exact(reached, value);
  }

  template <class Record>
  [[nodiscard]] std::expected<void, Error> extract(const Record& r) {
    ZV_TRY_ASSIGN(const Typeref aggregate, operand_type(r.aggregate));
    ZV_TRY_ASSIGN(const Typeref reached, walk_indices(aggregate, r.indices));
    return expect_exact(reached, r.ty);
  }

  // ---- Dispatch -----------------------------------------------------------------------------------

  [[nodiscard]] std::expected<void, Error> check(const ZoDorov& instruction) {
    inst = &instruction;
    terminator = nullptr;
    return std::visit(
        [&](const auto& record) -> std::expected<void, Error> {
          constexpr TypeRule rule = rule_of[static_cast<std::size_t>(std::decay_t<decltype(record)>::op)];
          if constexpr (is_shaped(rule))
            return shaped<shapes[static_cast<std::size_t>(rule)]>(record);
          else
            return own<rule>(record);
        },
        instruction);
  }

  std::expected<void, Error> check(const ZvTerminator& term, std::optional<Typeref> return_type) {
    inst = nullptr;
    terminator = &term;
    if (const auto* branch = std::get_if<Branch>(&term))
      return expect_operand(KindTest::I1, branch->condition);
    const auto* ret = std::get_if<Ret>(&term);
    if (!ret) return {};  // jump, trap
    if (!ret->value) {
      if (return_type) return mismatch(text(*return_type), "void");
      return {};
    }
    ZV_TRY_ASSIGN(const Typeref value, operand_type(*ret->value));
    if (return_type) return expect_exact(*return_type, value);
    return mismatch("void", value);
  }
};

TypeChecker::TypeChecker(TypeRegistry& registry, Interning interning, Memo* memo)
    : state_(std::make_unique<State>(registry, interning, memo)) {}
TypeChecker::~TypeChecker() = default;

void TypeChecker::param(Name name, Typeref type) { state_->names.assign(name, type); }

std::expected<void, Error> TypeChecker::define(const ZoDorov& inst) {
  return std::visit(
      [&](const auto& record) -> std::expected<void, Error> {
        const auto dest = destination(record);
        if (!dest) return {};
        const auto type = destination_type(record);
        if (!type)
          throw std::logic_error(fmt::format("{} defines {} without a type", opname(opcode(record)), *dest));
        if (state_->names.insert(*dest, *type)) return {};
        return fail(Error::DuplicateDefinition{*dest});
      },
      inst);
}

std::expected<void, Error> TypeChecker::check(const ZoDorov& inst) { return state_->check(inst); }

std::expected<void, Error> TypeChecker::check(const ZvTerminator& terminator,
                                              std::optional<Typeref> return_type) {
  return state_->check(terminator, return_type);
}

std::expected<Typeref, Error> TypeChecker::operand_type(const Operand& operand) {
  return state_->operand_type(operand);
}

// ---- Function ---------------------------------------------------------------------------------

namespace {

[[nodiscard]] std::expected<void, Error> check_function(const Function& function, TypeRegistry& registry,
                                                        TypeChecker::Interning interning,
                                                        TypeChecker::Memo* memo = nullptr) {
  auto blocks = function.body | std::views::values;
  return type_check(registry, function.params,
                    blocks | std::views::transform(&BasicBlock::instructions) | std::views::join, blocks,
                    function.return_type, interning, memo);
}

}  // namespace

std::expected<void, Error> Function::type_check(TypeRegistry& registry) const {
  return check_function(*this, registry, TypeChecker::Interning::Allowed);
}

std::expected<void, FunctionCheckFailure> type_check_in_order(TypeRegistry& registry,
                                                              std::span<const Function* const> functions,
                                                              const std::function<void(std::size_t)>& before,
                                                              unsigned threads) {
  const std::size_t count = functions.size();
  // The plain road, which the checks run ahead below must come out the same as.
  auto plain = [&](std::size_t from) -> std::expected<void, FunctionCheckFailure> {
    for (std::size_t i = from; i < count; ++i) {
      before(i);
      if (auto checked = functions[i]->type_check(registry); !checked)
        return std::unexpected(FunctionCheckFailure{i, std::move(checked).error()});
    }
    return {};
  };
  constexpr std::size_t chunk = 16;
  if (threads < 2 || count < 4 * chunk) return plain(0);

  // Checks that do not add to the registry see it as the loop would, whatever runs beside them,
  // so each one's result is the loop's. A check that would add a type stops there (no result);
  // from that function on the loop itself runs, registering types in its own order.
  struct Outcome {
    enum class Kind : std::uint8_t { Unchecked, Passed, Failed, WouldIntern, Threw } kind = Kind::Unchecked;
    std::optional<Error> error;
    std::exception_ptr thrown;
  };
  std::vector<Outcome> outcomes(count);
  // Each thread keeps a memo of its own. Functions past the first that ends the loop may still be
  // checked, by threads that reached them before it was found: harmlessly, since these checks add
  // no type and their outcomes are never read.
  first_stop_in_order(
      count, threads, chunk, [] { return TypeChecker::Memo{}; },
      [&](TypeChecker::Memo& memo, std::size_t i) {
        Outcome& outcome = outcomes[i];
        try {
          auto checked = check_function(*functions[i], registry, TypeChecker::Interning::Forbidden, &memo);
          outcome.kind = checked ? Outcome::Kind::Passed : Outcome::Kind::Failed;
          if (!checked) outcome.error = std::move(checked).error();
        } catch (const TypeChecker::WouldIntern&) {
          outcome.kind = Outcome::Kind::WouldIntern;
        } catch (...) {
          outcome.kind = Outcome::Kind::Threw;
          outcome.thrown = std::current_exception();
        }
        return outcome.kind == Outcome::Kind::Passed;
      });
  for (std::size_t i = 0; i < count; ++i) {
    Outcome& outcome = outcomes[i];
    if (outcome.kind == Outcome::Kind::WouldIntern) return plain(i);
    before(i);
    switch (outcome.kind) {
      case Outcome::Kind::Passed:
        continue;
      case Outcome::Kind::Failed:
        return std::unexpected(FunctionCheckFailure{i, std::move(*outcome.error)});
      case Outcome::Kind::Threw:
        std::rethrow_exception(outcome.thrown);
      default:
        throw std::logic_error("type_check_in_order: a function before the first failure was not checked");
    }
  }
  return {};
}

}  // namespace zodorov
