// Whether a D-Bus session bus is there to ask. Without one, asking would make libdbus try to start one.
#pragma once

namespace tovra::SessionBus {

bool isAvailable();

}  // namespace tovra::SessionBus
