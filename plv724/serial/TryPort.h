// Trying a COM port with the main program's driver, as the configuration dialog and qt418's
// port list both do, with the system's reason when it does not open.
#pragma once

#include <string>

#include "platform/PortStatus.h"
#include "plv724/serial/dc_RsDrv.h"

// The port's mapping, whether driver opens it (closed again at once), and if not why.
platform::PortStatus TryPort(TCRsDrv& driver, const std::string& name);
