// Type identity for objects held through an interface (extensions, configuration records,
// derivation strategies): an object reports its concrete type, and a holder recovers the concrete
// object by a checked downcast to exactly the type it expects (a subclass does not match). The
// downcasts cover the ways the objects are held: borrowed, owned (`std::unique_ptr`) and shared
// (`std::shared_ptr`, whose counting is thread-safe, so one shared view serves every thread).
#pragma once

#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace vozivo {

class TypeIdentity {
 public:
  virtual ~TypeIdentity() = default;
  /// The identity of the concrete type.
  std::type_index type_id() const { return typeid(*this); }

 protected:
  TypeIdentity() = default;
  TypeIdentity(const TypeIdentity&) = default;
  TypeIdentity& operator=(const TypeIdentity&) = default;
};

template <class T, class Base>
concept DowncastTarget = std::is_base_of_v<TypeIdentity, Base> && std::is_base_of_v<Base, T>;

/// The object as a `T`, or null when its concrete type is another.
template <class T, class Base>
requires DowncastTarget<T, Base> T* downcast(Base* object) {
  return object != nullptr && object->type_id() == typeid(T) ? static_cast<T*>(object) : nullptr;
}
template <class T, class Base>
requires DowncastTarget<T, Base>
const T* downcast(const Base* object) {
  return object != nullptr && object->type_id() == typeid(T) ? static_cast<const T*>(object) : nullptr;
}

/// Takes the object over as a `T`; when its concrete type is another, `owned` keeps it.
template <class T, class Base>
requires DowncastTarget<T, Base> std::unique_ptr<T> downcast(std::unique_ptr<Base>& owned) {
  if (downcast<T>(owned.get()) == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(owned.release()));
}

/// The shared object as a `T`, or null when its concrete type is another.
template <class T, class Base>
requires DowncastTarget<T, Base> std::shared_ptr<T> downcast(const std::shared_ptr<Base>& shared) {
  return downcast<T>(shared.get()) == nullptr ? nullptr : std::static_pointer_cast<T>(shared);
}

}  // namespace vozivo
