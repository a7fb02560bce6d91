// The extension interface. Each kind of extension registers one record in the process-wide
// `PluginRegistry` while the library is loaded; an instance creates the extensions its request
// names through their factories, attaches them, initialises them in ascending UUID order and tears
// them down from the highest UUID when it ends.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "vozivo/src/utils/any.hpp"
#include "vozivo/src/utils/error.hpp"
#include "vozivo/src/utils/opaque.hpp"
#include "vozivo/src/utils/registry.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace vozivo {

class InstanceContext;

/// An extension's reference to its instance. It keeps nothing alive, and it finds no instance until
/// creation has attached every extension: an instance becomes live only then.
class WeakInstance {
 public:
  WeakInstance() = default;
  explicit WeakInstance(std::weak_ptr<InstanceContext> instance) : instance_(std::move(instance)) {}
  /// The instance, shared, while it is live; null before and after (mod.cpp).
  std::shared_ptr<InstanceContext> upgrade() const;

 private:
  std::weak_ptr<InstanceContext> instance_;
};

class PluginEXT {
 public:
  virtual ~PluginEXT() = default;
  /// Keeps the reference to the instance the extension now belongs to.
  virtual void attach_to(WeakInstance instance) = 0;
  /// Runs once every extension of the instance is attached; may install the instance's log sink.
  virtual std::expected<void, ZvError> initialize() = 0;
  /// Runs when the extension leaves its instance, whether or not it was initialised.
  virtual void teardown() noexcept = 0;
};

/// The object type of every extension. `uuid`, `name` and `description` are constant per kind and
/// equal its registry record's.
class DynPluginEXT : public PluginEXT, public TypeIdentity {
 public:
  virtual zodorov::Uuid uuid() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
};

/// One kind of extension. The factory may take its configuration record out of the request's list.
struct PluginRecord {
  std::string_view name;  // the name by which requests enable the extension
  std::string_view description;
  std::expected<std::unique_ptr<DynPluginEXT>, ZvError> (*factory)(OpaqueList& ext);
  zodorov::Uuid uuid;
};

using PluginRegistry = LoadTimeRegistry<PluginRecord>;

}  // namespace vozivo
