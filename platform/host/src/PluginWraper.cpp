/*
 * Supplies the defaults of the plugin base, where optional steps return 0 or do nothing and
 * pre-processing is reported as neither supported nor done, and lets each provider report the
 * shared interface version and type unless it overrides them.
 */
#include <voalgo2/PluginWraper.h>

namespace voalgo2 {

const unsigned int PluginWraperProvider::PLUMA_INTERFACE_VERSION = 2;
const std::string PluginWraperProvider::PLUMA_PROVIDER_TYPE = "PluginWraper";

int PluginWraper::preProcess(PreProcessInfo) { return 0; }
int PluginWraper::postProcess() { return 0; }
void PluginWraper::reset() {}
PluginWraper::~PluginWraper() = default;
bool PluginWraper::isPreProcessed() { return false; }
bool PluginWraper::supportPreProcess() { return false; }

PluginWraperProvider::~PluginWraperProvider() = default;
unsigned int PluginWraperProvider::getVersion() const { return PLUMA_INTERFACE_VERSION; }
std::string PluginWraperProvider::plumaGetType() const { return PLUMA_PROVIDER_TYPE; }

}  // namespace voalgo2
