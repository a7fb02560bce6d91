/*
 * Registers the axiom strategy by name at load time. Its factory builds a strategy that keeps only
 * a non-owning reference to the instance, and it never returns an error.
 */
#include "vozivo/src/formal/strategy.hpp"

namespace vozivo {
namespace {

const DerivationStrategyRegistry::Registration kAxiomRecord{DerivationStrategyRecord{
    .name = AxiomStrategy::kName,
    .factory = &AxiomStrategy::factory,
}};

}  // namespace

std::expected<std::shared_ptr<DynDerivationStrategy>, ZvError> AxiomStrategy::factory(
    std::weak_ptr<InstanceContext> instance) {
  return std::make_shared<AxiomStrategy>(std::move(instance));
}

}  // namespace vozivo
