// Derivation strategies: the ways of proving theorems about a loaded module's functions, each
// registered by name in the process-wide `DerivationStrategyRegistry` while the library is loaded.
// "AxiomStrategy", which takes its statements as given, is the only one, and its derivation step
// does nothing yet.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "vozivo/src/utils/any.hpp"
#include "vozivo/src/utils/error.hpp"
#include "vozivo/src/utils/registry.hpp"

namespace vozivo {

class InstanceContext;

class DynDerivationStrategyBase {
 public:
  virtual ~DynDerivationStrategyBase() = default;
  /// The registered name.
  virtual std::string_view name() const = 0;
};

class DynDerivationStrategy : public DynDerivationStrategyBase, public TypeIdentity {
 public:
  virtual void derive() = 0;
  /// The instance the strategy works for.
  virtual const std::weak_ptr<InstanceContext>& instance() const = 0;
};

struct DerivationStrategyRecord {
  std::string_view name;
  std::expected<std::shared_ptr<DynDerivationStrategy>, ZvError> (*factory)(
      std::weak_ptr<InstanceContext> instance);
};

using DerivationStrategyRegistry = LoadTimeRegistry<DerivationStrategyRecord>;

class AxiomStrategy final : public DynDerivationStrategy {
 public:
  static constexpr std::string_view kName = "AxiomStrategy";

  explicit AxiomStrategy(std::weak_ptr<InstanceContext> instance) : instance_(std::move(instance)) {}
  /// Never fails.
  [[nodiscard]] static std::expected<std::shared_ptr<DynDerivationStrategy>, ZvError> factory(
      std::weak_ptr<InstanceContext> instance);

  std::string_view name() const override { return kName; }
  void derive() override {}
  const std::weak_ptr<InstanceContext>& instance() const override { return instance_; }

 private:
  std::weak_ptr<InstanceContext> instance_;
};

}  // namespace vozivo
