// The visible list: the scanned processes narrowed to the focus, then to development servers unless all
// are wanted, then to the search, then sorted. Pure functions; the model calls them on every change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ViewFocus.h"
#include "tovra/Records.h"

namespace tovra::VisibleList {

enum class Sort { port, uptime };

std::vector<ServiceProcess> focused(const std::vector<ServiceProcess>& services, const std::optional<ViewFocus>& focus);
std::vector<ServiceProcess> visible(const std::vector<ServiceProcess>& focused, bool developmentOnly,
                                    std::string_view search, Sort sort);
// The same where the catalog's verdict on each process (PortCatalog::isDevelopment) is already known.
using DevelopmentVerdict = std::function<bool(const ServiceProcess&)>;
std::vector<ServiceProcess> visible(const std::vector<ServiceProcess>& focused, bool developmentOnly,
                                    std::string_view search, Sort sort, const DevelopmentVerdict& isDevelopment);

// The listeners whose processes the scan may not see, narrowed the same way. A focus names a process or a
// folder, and they show neither; nor are they known development servers. The search matches the port, the
// owner, an address or "process hidden". In port order, as scanned.
std::vector<HiddenListener> focused(const std::vector<HiddenListener>& hidden, const std::optional<ViewFocus>& focus);
std::vector<HiddenListener> visible(const std::vector<HiddenListener>& focused, bool developmentOnly,
                                    std::string_view search);

// The search text as matched: horizontal white space trimmed at both ends, then fully lower-cased.
std::string searchQuery(std::string_view search);

std::int64_t projectCount(const std::vector<ServiceProcess>& visible);
std::int64_t portCount(const std::vector<ServiceProcess>& visible);
std::int64_t forgottenCount(const std::vector<ServiceProcess>& visible);
std::int64_t forgottenCount(const std::vector<ServiceProcess>& visible, const DevelopmentVerdict& isDevelopment);

}  // namespace tovra::VisibleList
