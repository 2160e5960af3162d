// The window shows a container once: the engine runs one proxy process per published port and address
// family, and those processes are one thing to the user, closed together by stopping the container.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tovra/Records.h"

namespace tovra::ContainerRows {

// What the proxies of one container share: the container's id, or, when the engine could not be asked,
// the container address their own arguments name. Nothing for any other process.
std::optional<std::string> containerKey(const ServiceProcess& service);

// The list with the proxies of each container merged into the first of them (in list order): it keeps its
// pid and facts and gets every port of them, each port's addresses joined. Everything else is unchanged.
std::vector<ServiceProcess> merged(std::vector<ServiceProcess> services);

}  // namespace tovra::ContainerRows
