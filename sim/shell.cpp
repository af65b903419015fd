// The simulated shell: construction and the machine hooks.
#include "sim/shell.h"

#include "sim/machine.h"

namespace sim {

struct Shell::Impl {};

Shell::Shell(Machine& Owner) : Owner_(Owner), Impl_(std::make_unique<Impl>()) {}

Shell::~Shell() = default;

void Shell::InstallServices() {}

void Shell::RemoveServices() {}

}  // namespace sim
