// Pin look-up shared by the framework's graph code.
#pragma once

#include "platform/dshow/Interfaces.h"

// The first pin of a direction, referenced (the caller releases it); null when none.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);
