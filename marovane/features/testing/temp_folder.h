// The engine's tests name the temporary-folder helper in their own namespace.
#pragma once

#include "platform/testing/temp_folder.h"

namespace marovane {

using platform::TempFolder;

}  // namespace marovane
