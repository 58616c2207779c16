// Construction of the control as a host gets it: the road chosen from the installation's
// Version value.
#ifndef ETOVASK_SEARCH_VEL_SEARCH_FACTORY_H_
#define ETOVASK_SEARCH_VEL_SEARCH_FACTORY_H_

#include <memory>
#include <string_view>

#include "search/vel_search_ctrl.h"

namespace velsearch {

// "CLIENT", exactly, selects the network road; any other value, or none, the local road.
bool IsNetworkVersion(std::string_view version);

std::unique_ptr<CVelSearchCtrl> CreateVelSearchCtrl();

}  // namespace velsearch

#endif  // ETOVASK_SEARCH_VEL_SEARCH_FACTORY_H_
