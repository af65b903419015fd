// jobvault.efi: the job queue driver, loadable by file name.
#include "drivers/jobvault/jobvault.h"

#include "sim/images.h"

namespace {
sim::ImageRegistrar Registration("jobvault.efi", jobvaultInitialize, sim::ImageKind::Driver);
}
