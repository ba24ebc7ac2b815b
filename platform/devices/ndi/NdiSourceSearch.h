// A search for the NDI sources of the network, as the source dialogs run it
// on a thread of their own: for a while it takes the runtime's current list
// again and again and keeps each source name once, with its place in the
// list where it was first seen. Sources that vanish meanwhile stay listed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Event.h"

struct NdiFoundSource {
    std::string name;  // at most 199 characters
    int number = 0;
};

// Searches for searchMs (less when stop is set); started runs once the
// finder exists. False when the runtime or its finder cannot start.
bool SearchNdiSources(uint32_t searchMs, hx::Event& stop, std::vector<NdiFoundSource>* found,
                      const std::function<void()>& started = {});
