// Values computed from a scanned process for the report and the window; none is stored.
#pragma once

#include <optional>
#include <string>

#include "tovra/Records.h"

namespace tovra::ServiceValues {

std::optional<ListeningSocket> primarySocket(const ServiceProcess& service);
std::optional<HTTPProbe> probe(const ServiceProcess& service);
// The working directory with the home folder written "~" (homeAbbreviated); nothing for none or "/".
std::optional<std::string> shortWorkingDirectory(const ServiceProcess& service, const std::string& home);
// A path with the home folder written "~": exactly home, or home followed by "/". The one rule for every
// path the report and the window show.
std::string homeAbbreviated(const std::string& path, const std::string& home);
std::optional<std::string> uptimeText(const ServiceProcess& service);
bool isForgotten(const ServiceProcess& service);
// The same for a process whose catalog verdict (PortCatalog::isDevelopment) is already known.
bool isForgotten(const ServiceProcess& service, bool isDevelopment);
bool isExposedToNetwork(const ServiceProcess& service);
// What the search matches: the process's own texts, its ports, and for a container its image and name.
std::string searchHaystack(const ServiceProcess& service);
std::optional<std::string> pathInProject(const ServiceProcess& service);

bool canOpenInBrowser(const ListeningSocket& socket);
bool isLoopbackAddress(const std::string& address);
// Bound, and only on loopback addresses.
bool isLoopbackOnly(const ListeningSocket& socket);

// Seconds as at most two non-zero units of d, h, m, s: "1d 3h", "2h 5m", "42s", "0s".
std::string durationText(std::int64_t seconds);

}  // namespace tovra::ServiceValues
