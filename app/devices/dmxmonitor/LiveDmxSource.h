// LiveDmxSource: where the DMX monitor gets what it shows. After every
// render the source hands each subscriber the four computed universes; the
// monitor also asks which channels of a universe a clip owns. The program
// hands the monitor one over its play kernel; tests hand it a fake.
#pragma once

class LiveDmxSource {
public:
    // universes: 4 x length bytes (length channels a universe); called on
    // the renderer's thread.
    using Receiver = void (*)(unsigned char* universes, int length, void* context);

    virtual ~LiveDmxSource() = default;
    // 0 once receiver is called after every render from now on (also after
    // a renderer comes later); -1 for a null receiver or context.
    virtual int Subscribe(Receiver receiver, void* context) = 0;
    // Once it returns, context is never called again (a call in progress
    // has finished).
    virtual void Unsubscribe(const void* context) = 0;
    // The ownership block of universe (0 to 3) into dst (length bytes); -1
    // when nothing renders.
    virtual int ReadOwnership(void* dst, int length, int universe) = 0;
};
