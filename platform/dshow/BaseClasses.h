#pragma once
// Base classes filters derive from: pins, filters, allocator and sample,
// source with a streaming thread, transform and in-place transform, renderer
// scheduled by time stamp, reference clock with advises, position pass-through,
// source seeking, output queue and stream control. Virtual names follow the
// well-known shapes so filter code reads as expected.

// One header per family; including this one brings them all, with the
// standard headers it always brought.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/BaseClock.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BaseLocks.h"
#include "platform/dshow/BaseOutputQueue.h"
#include "platform/dshow/BasePins.h"
#include "platform/dshow/BaseRenderer.h"
#include "platform/dshow/BaseSample.h"
#include "platform/dshow/BaseSeeking.h"
#include "platform/dshow/BaseSource.h"
#include "platform/dshow/BaseStreamControl.h"
#include "platform/dshow/BaseTransform.h"
