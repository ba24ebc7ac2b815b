// The scene's two live video surfaces: per input a receiver (when the input
// is enabled), a CPU copy of its newest picture and the texture the lighting
// technique samples for the surfaces of that input. Receivers write the CPU
// copy on their threads; the render thread uploads it once per frame when a
// new picture came.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "viewer/render/NdiSourceReceiver.h"

class CRender3DEngine;
class LightingTechnique;

class StageNdiSurfaces {
public:
    StageNdiSurfaces() = default;
    ~StageNdiSurfaces();  // the receivers end before the buffers go
    StageNdiSurfaces(const StageNdiSurfaces&) = delete;
    StageNdiSurfaces& operator=(const StageNdiSurfaces&) = delete;

    // Ends both receivers, then starts one for each input whose settings are
    // enabled. 0.
    int Restart();
    // Ends both receivers.
    void StopAll();

    // A receiver's picture for input (0 or 1). 0; -1 when the input has no
    // receiver or no buffer. A picture of another length is dropped (0).
    int OnFrame(int input, const uint8_t* data, int length);
    // The frame callback the receivers are given (user: this object).
    static int FrameCallback(NdiFrameInfo* frame, void* user, NdiCallbackParams* params);

    // GL thread. New textures and zeroed buffers (after the scene's set-up and
    // every resize); the upload of new pictures, handing the textures to the
    // technique; the end of both.
    void CreateTextures();
    void Upload(LightingTechnique& lighting);
    void DeleteTextures();

    // Inspection (tests).
    NdiSourceReceiver* Receiver(int input) const;
    int64_t FramesReceived(int input) const;
    int64_t FramesUploaded(int input) const;
    unsigned int Texture(int input) const;

private:
    struct Input {
        mutable std::mutex lock;
        std::unique_ptr<NdiSourceReceiver> receiver;
        unsigned int texture = 0;
        std::vector<uint8_t> buffer;
        int64_t received = 0;
        int64_t uploaded = 0;
        int64_t uploads = 0;
    };
    bool Valid(int input) const { return input >= 0 && input < kNdiInputs; }

    Input m_inputs[kNdiInputs];
};

// The inputs of the engine's scene that have a receiver now (0 without one).
int RunningNdiInputs(CRender3DEngine* engine);
