// Text that came from a file or a file name, made safe to show: the kit's one escaping
// function, which lives with the platform so that every room below the faces can use it.
#pragma once

#include "platform/TextEscape.h"

namespace firmware {

using platform::EscapeControls;

}  // namespace firmware
