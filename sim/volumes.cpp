#include "sim/volumes.h"

#include "sim/machine.h"

namespace sim {

struct Volume::Node {};

Volume::Volume(VolumeManager& Manager) : Manager_(Manager) {}
Volume::~Volume() = default;

VolumeManager::VolumeManager(Machine& Owner) : Owner_(Owner) {}
VolumeManager::~VolumeManager() = default;

std::vector<std::string> VolumeManager::Findings() const { return {}; }

}  // namespace sim
