/*
 * Carries live video from the receivers' threads to GL textures. A receiver calls FrameCallback,
 * which finds the object and input again and lets OnFrame copy the picture into that input's
 * buffer; Upload later moves the buffer into the texture on the render thread. The two sides meet
 * only in the Input record, under its own lock, and compare the counters received and uploaded to
 * see whether something new is waiting. CreateTextures has to run before pictures are kept, since
 * OnFrame refuses them while the buffer is empty.
 */
#include "viewer/render/NdiSurfaces.h"

#include <GL/glew.h>

#include <cstring>

#include "viewer/render/Render3DEngine.h"
#include "viewer/render/StageScene.h"
#include "viewer/render/Techniques.h"

namespace {

// Gives 0 without the extension, which callers take as "leave the parameter alone". Needs a
// current GL context.
float MaxAnisotropy() {
    if (!GLEW_EXT_texture_filter_anisotropic) return 0;
    float value = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
    return value;
}

}  // namespace

StageNdiSurfaces::~StageNdiSurfaces() {
    StopAll();
}

void StageNdiSurfaces::StopAll() {
    for (Input& in : m_inputs) {
        // Taken out under the lock, ended outside it: the receiver's thread
        // may be waiting for this lock in its frame callback.
        std::unique_ptr<NdiSourceReceiver> old;
        {
            std::lock_guard<std::mutex> lock(in.lock);
            old = std::move(in.receiver);
        }
        // The input already reads as empty here, so a callback still under way gets -1 from
        // OnFrame and the receiver's thread can finish.
        if (old) old->Shutdown();
    }
}

int StageNdiSurfaces::Restart() {
    StopAll();
    for (int i = 0; i < kNdiInputs; ++i) {
        NdiSourceSettings settings;
        ReadNdiInputSettings(&settings, i);
        // A disabled input keeps a null receiver, and that is what RunningNdiInputs counts by.
        if (!settings.iStreamEnabled) continue;
        auto receiver = std::make_unique<NdiSourceReceiver>();
        receiver->SetIndex(i);
        receiver->LoadSettings();
        NdiCallbackParams params;
        params.inputIndex = i;
        params.user = this;
        params.callback = &StageNdiSurfaces::FrameCallback;
        receiver->AddSubscriber(&params);
        // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
        // pointer still works after the move.
        NdiSourceReceiver* started = receiver.get();
        {
            std::lock_guard<std::mutex> lock(m_inputs[i].lock);
            m_inputs[i].receiver = std::move(receiver);
        }
        // Started only once it is stored: OnFrame answers -1 while the input has no receiver, so
        // earlier frames would be lost.
        started->StartWithSettings();
    }
    return 0;
}

// Static so that it fits a plain function pointer; user brings back the object that Restart put
// into the parameters. An outputSize left at its default is 4096 * 576 = 2359296 bytes, exactly
// the length OnFrame accepts.
int StageNdiSurfaces::FrameCallback(NdiFrameInfo* frame, void* user, NdiCallbackParams* params) {
    if (!frame || !user || !params) return -1;
    return static_cast<StageNdiSurfaces*>(user)->OnFrame(static_cast<int>(params->inputIndex),
                                                         frame->frameBuffer, frame->outputSize);
}

int StageNdiSurfaces::OnFrame(int input, const uint8_t* data, int length) {
    if (!Valid(input)) return -1;
    Input& in = m_inputs[input];
    std::lock_guard<std::mutex> lock(in.lock);
    if (!in.receiver || in.buffer.empty()) return -1;
    // The sign is tested before the cast, because a negative length would turn into a huge size_t.
    if (!data || length < 0 || static_cast<size_t>(length) != in.buffer.size()) return 0;
    std::memcpy(in.buffer.data(), data, in.buffer.size());
    // Pictures that arrive between two uploads overwrite each other. If received goes from 5 to 8,
    // Upload sends one picture, sets uploaded to 8 and adds 1 to uploads.
    ++in.received;
    return 0;
}

// Deletes the old textures first, so it can be called repeatedly without leaking them.
void StageNdiSurfaces::CreateTextures() {
    DeleteTextures();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const float anisotropy = MaxAnisotropy();
    for (Input& in : m_inputs) {
        std::lock_guard<std::mutex> lock(in.lock);
        glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &in.texture);
        glBindTexture(GL_TEXTURE_2D, in.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
        if (anisotropy > 0)
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
        // From here on OnFrame accepts pictures again; the size set here is the one it compares
        // lengths with.
        in.buffer.assign(kNdiSurfaceBytes, 0);
        // The black picture until a source sends one.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kNdiSurfaceWidth, kNdiSurfaceHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, in.buffer.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        // Marks earlier pictures as dealt with, otherwise the next Upload would send the zeroed
        // buffer once more.
        in.uploaded = in.received;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void StageNdiSurfaces::Upload(LightingTechnique& lighting) {
    // -1 means not asked yet: the driver is queried at most once per call, and not at all when no
    // input has a new picture.
    float anisotropy = -1;
    for (int i = 0; i < kNdiInputs; ++i) {
        Input& in = m_inputs[i];
        std::lock_guard<std::mutex> lock(in.lock);
        if (in.received != in.uploaded && in.texture && !in.buffer.empty()) {
            if (anisotropy < 0) anisotropy = MaxAnisotropy();
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, in.texture);
            // The bytes are BGRA; the lighting shader reads them swapped.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kNdiSurfaceWidth, kNdiSurfaceHeight, GL_RGBA,
                            GL_UNSIGNED_BYTE, in.buffer.data());
            // The sub-image call replaces level 0 only, and the minifying filter also reads the
            // smaller levels, which would still show the old picture.
            glGenerateMipmap(GL_TEXTURE_2D);
            if (anisotropy > 0)
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glBindTexture(GL_TEXTURE_2D, 0);
            in.uploaded = in.received;
            ++in.uploads;
        }
        // Handed over on every call, new picture or not; it is 0 while the textures are deleted.
        lighting.ndiTexture[i] = in.texture;
    }
}

// Receivers may keep running: the empty buffer makes OnFrame return -1 until CreateTextures runs
// again. The counters are kept.
void StageNdiSurfaces::DeleteTextures() {
    for (Input& in : m_inputs) {
        std::lock_guard<std::mutex> lock(in.lock);
        if (in.texture) glDeleteTextures(1, &in.texture);
        in.texture = 0;
        in.buffer = {};
    }
}

// The lock covers reading the pointer, not its later use. The input still owns the receiver, so
// the pointer is good only until the next Restart or StopAll.
NdiSourceReceiver* StageNdiSurfaces::Receiver(int input) const {
    if (!Valid(input)) return nullptr;
    std::lock_guard<std::mutex> lock(m_inputs[input].lock);
    return m_inputs[input].receiver.get();
}

int64_t StageNdiSurfaces::FramesReceived(int input) const {
    if (!Valid(input)) return 0;
    std::lock_guard<std::mutex> lock(m_inputs[input].lock);
    return m_inputs[input].received;
}

// Counts uploads, not the uploaded marker, so it falls behind FramesReceived when pictures were
// overwritten before an upload.
int64_t StageNdiSurfaces::FramesUploaded(int input) const {
    if (!Valid(input)) return 0;
    std::lock_guard<std::mutex> lock(m_inputs[input].lock);
    return m_inputs[input].uploads;
}

unsigned int StageNdiSurfaces::Texture(int input) const {
    if (!Valid(input)) return 0;
    std::lock_guard<std::mutex> lock(m_inputs[input].lock);
    return m_inputs[input].texture;
}

// Counts the receivers that exist, whether or not a source is connected. Asking for the scene
// creates it if the engine is initialised and has none yet.
int RunningNdiInputs(CRender3DEngine* engine) {
    StageScene* scene = engine ? engine->Scene() : nullptr;
    if (!scene) return 0;
    int running = 0;
    for (int i = 0; i < kNdiInputs; ++i) running += scene->NdiSurfaces().Receiver(i) != nullptr;
    return running;
}
