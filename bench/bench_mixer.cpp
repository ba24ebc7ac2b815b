// Per-frame cost of the main output's video mixer on 1920 x 1080 pictures:
// two layers through a dissolve (both pictures uploaded as new frames, the
// transition on a second converter, the layer mix, the queue slot copy and
// the read-back of the composed frame), and two plain layers. The dissolve
// also runs with the pictures as a clip source hands them on: BGRA written
// straight into the frame (the mixer uploads it), packed YUY2 split into
// planes on the CPU and converted on the GPU, and planar I420 uploaded as
// it is and converted on the GPU. Beside them, what a CPU-only mixer does
// for the same picture: a blend of two BGRA frames, and a plain copy of one
// frame. The dissolve pass alone also runs on a bare context in several
// forms (a two-texture shader, a copy plus a blended draw, plain draws) to
// show what the software rasteriser charges for each. The counter "fps" is
// the figure to read; the ratio of interest is
// the mixer's time per frame against the CPU blend's. The counters
// "upload_ms", "mix_ms" and "readback_ms" are the stage times per frame.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/mixer/MultiGraphVideoMixer.h"
#include "app/engine/mixer/tests/MixerFakes.h"
#include "gpu-effects/EffectParams.h"
#include "platform/core/StageTimes.h"
#include "platform/gl/GlContext.h"

namespace {

using namespace mixertest;
constexpr int kW = 1920, kH = 1080;
constexpr size_t kBytes = size_t(kW) * kH * 4;

void SetFps(benchmark::State& state) {
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

bool WaitReady(CPixmill* c) {
    for (int i = 0; i < 300 && c && !c->isGpuEnabled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return c && c->isGpuEnabled();
}

CPixmill* NewGpuConverter() {
    ConvInstanceParams p{};
    p.iMode = -2;
    p.dwFlags = 0x40;
    p.iWidth = kW;
    p.iHeight = kH;
    CPixmill* c = GetConvInstance(&p);
    if (WaitReady(c)) return c;
    if (c) ReleaseConvInstance(c);
    return nullptr;
}

// CPU time of the whole process (every thread, the GL driver's included).
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Stage times per frame over the loop that follows, and the CPU time the
// process spent per frame ("cpu_ms": the figure other programs on a shared
// machine disturb least).
struct StageCounters {
    double cpuStart;
    StageCounters() : cpuStart(ProcessCpuMs()) {
        hx::stageTimesEnable(true);
        hx::stageTimesTake(true);
    }
    void Report(benchmark::State& state) {
        const hx::StageTotals t = hx::stageTimesTake(true);
        hx::stageTimesEnable(false);
        const double n = double(std::max<int64_t>(state.iterations(), 1));
        auto per = [&](hx::Stage s) { return double(t.ns[int(s)]) / n / 1e6; };
        state.counters["upload_ms"] = per(hx::Stage::Upload);
        state.counters["mix_ms"] = per(hx::Stage::Mix);
        state.counters["readback_ms"] = per(hx::Stage::ReadBack);
        state.counters["cpu_ms"] = (ProcessCpuMs() - cpuStart) / n;
    }
};

// Input pictures as a clip source's decoder delivers them (I420OnCpu: I420
// converted to BGRA by the CPU converter, the mixer uploads the result).
enum class SourceFormat { Bgra, Yuy2, I420, I420OnCpu };

// A clip source whose decoded picture goes up through the converter's
// convert-and-scale on the source's own converter, as the video source does
// for YUV pictures: the frame it hands on is held on the GPU.
class ConvertingSource : public FakeSource {
public:
    ConvertingSource(SourceFormat format, uint8_t luma) : m_format(format) {
        const size_t yBytes = size_t(kW) * kH;
        const size_t bytes = format == SourceFormat::Yuy2 ? yBytes * 2 : yBytes * 3 / 2;
        m_decoded.assign(bytes, 128);
        if (format == SourceFormat::Yuy2)
            for (size_t i = 0; i < bytes; i += 2) m_decoded[i] = luma;
        else
            std::memset(m_decoded.data(), luma, yBytes);
        m_planes.resize(bytes);
        m_in.iKind = kGpuBufPreferCpu;
        m_in.iWidth = m_in.iCpuWidth = kW;
        m_in.iHeight = m_in.iCpuHeight = kH;
        m_in.iCpuBytes = int(bytes);
        m_in.pCpuPixels = format == SourceFormat::Yuy2 ? m_planes.data() : m_decoded.data();
        if (format == SourceFormat::I420OnCpu) {
            m_bgra.resize(yBytes * 4);
            m_cpuOut = m_in;
            m_cpuOut.iCpuBytes = int(m_bgra.size());
            m_cpuOut.pCpuPixels = m_bgra.data();
            m_cpuOut.iFormatTag = m_cpuOut.iCpuFormatTag = int(kTagARGB32);
        }
        m_out.iKind = kGpuBufGpuOnly;
        m_out.iWidth = kW;
        m_out.iHeight = kH;
        m_params.iSrcRefWidth = m_params.iDstRefWidth = kW;
        m_params.iSrcRefHeight = m_params.iDstRefHeight = kH;
        m_params.iSrcRight = m_params.iDstRight = kW;
        m_params.iSrcBottom = m_params.iDstBottom = kH;
        m_params.iClearAlpha = 1;
        m_conv = NewGpuConverter();
    }
    ~ConvertingSource() override {
        if (m_conv) ReleaseConvInstance(m_conv);
    }
    bool ok() const { return m_conv != nullptr; }

    int GetFrame(MixFrame** out, int64_t, int64_t, int64_t) override {
        if (!out) return 0;
        *out = nullptr;
        m_in.iCpuSerial = ++m_in.iSerial;
        if (m_format == SourceFormat::I420OnCpu) {
            const tagPicProps sp{pixmill::kFmtI420, kW, kH, 0}, dp{pixmill::kFmtARGB32, kW, kH, 0};
            m_conv->Img_Convert2(m_decoded.data(), m_bgra.data(), &sp, &dp, nullptr, nullptr, true,
                                 nullptr);
            m_cpuOut.iCpuSerial = ++m_cpuOut.iSerial;
            frame.gpuBuffer = &m_cpuOut;
            *out = &frame;
            return 0;
        }
        const uint32_t tag = m_format == SourceFormat::Yuy2 ? pixmill::kFmtYUY2 : pixmill::kFmtI420;
        if (m_format == SourceFormat::Yuy2) {
            const tagPicProps props{pixmill::kFmtYUY2, kW, kH, 0};
            m_conv->Img_YuvToPlane(m_decoded.data(), m_planes.data(), &props, 0);
        }
        ConvertAndScaleParams p = m_params;
        p.dwSourceFormat = tag;
        m_conv->GPU_ConvertAndScale(&m_in, 0, &m_out, &p);
        frame.gpuBuffer = &m_out;
        *out = &frame;
        return 0;
    }

private:
    SourceFormat m_format;
    std::vector<uint8_t> m_decoded, m_planes, m_bgra;
    GpuCpuBuffer m_in, m_out, m_cpuOut;
    ConvertAndScaleParams m_params{};
    CPixmill* m_conv = nullptr;
};

// One main-output mixer on a device that takes 1080p frames.
struct MixerRig {
    FakeHost host;
    FakeDevice device{kW, kH};
    MultiGraphVideoMixerHlvx mixer;
    Picture a{kW, kH, 0xFFFF0000}, b{kW, kH, 0xFF0000FF};
    std::unique_ptr<FakeSource> ownA, ownB;
    FakeSource dissolve{1};
    FakeSource* layerA = nullptr;
    FakeSource* layerB = nullptr;
    CPixmill* effects = nullptr;
    bool ok = false;

    explicit MixerRig(bool withDissolve, SourceFormat format = SourceFormat::Bgra) {
        if (format == SourceFormat::Bgra) {
            ownA = std::make_unique<FakeSource>();
            ownB = std::make_unique<FakeSource>();
        } else {
            auto ca = std::make_unique<ConvertingSource>(format, 200);
            auto cb = std::make_unique<ConvertingSource>(format, 40);
            if (!ca->ok() || !cb->ok()) return;
            ownA = std::move(ca);
            ownB = std::move(cb);
        }
        layerA = ownA.get();
        layerB = ownB.get();
        InitConverterLib(1);
        host.listed.push_back(&device);
        mixer.SetDeviceHost(host.Lookup());
        CDeviceModeData& d = mixer.Mode().data;
        d.width = kW;
        d.height = kH;
        d.fieldOrder = 0;
        d.frameDurationA = 400000;
        mixer.Init();
        mixer.SetSettings(VideoMixerSettings{});
        for (int i = 0; i < 3; ++i) mixer.AddLayer();
        if (!WaitReady(mixer.GetConverter()) || mixer.Open(&device, nullptr) != 0) return;
        for (FakeSource* s : {layerA, layerB}) s->refill = false;
        layerA->picture = &a;
        layerB->picture = &b;
        mixer.AttachToLayer(layerA, SourceKey{1}, 0);
        if (withDissolve) {
            effects = NewGpuConverter();
            if (!effects) return;
            CPixmill* fx = effects;
            dissolve.transition = [fx](GpuCpuBuffer* below, GpuCpuBuffer* in, GpuCpuBuffer* out) {
                return fx->GPU_ConstMixARGB(below, in, 0, out, 0.5f, 0);
            };
            mixer.AttachToLayer(&dissolve, SourceKey{2}, 1);
        }
        mixer.AttachToLayer(layerB, SourceKey{3}, 2);
        ok = true;
    }
    ~MixerRig() {
        mixer.Release();
        if (effects) ReleaseConvInstance(effects);
    }
};

// slot < 0: the frame is only read back, not kept in a GPU queue slot.
void RunMixer(benchmark::State& state, bool withDissolve, bool queueSlot = true,
              SourceFormat format = SourceFormat::Bgra) {
    MixerRig rig(withDissolve, format);
    if (!rig.ok) {
        state.SkipWithError("no GPU engine");
        return;
    }
    int64_t frame = 0;
    MixFrame entry;
    // The first frames build shaders, targets and queue slots.
    for (; frame < 5; ++frame) rig.mixer.RenderFrame(&entry, 0, frame * 400000, frame * 400000);
    StageCounters stages;
    for (auto _ : state) {
        entry.queueSlot = queueSlot ? int(frame % 8) : -1;
        rig.mixer.RenderFrame(&entry, 0, frame * 400000, (frame + 1) * 400000);
        benchmark::DoNotOptimize(rig.mixer.CompositionFrame().gpuBuffer->pCpuPixels[0]);
        ++frame;
    }
    stages.Report(state);
    SetFps(state);
}

void BM_VideoMixerDissolve1080p(benchmark::State& state) {
    RunMixer(state, true);
}
BENCHMARK(BM_VideoMixerDissolve1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoMixerDissolveYuy2Source1080p(benchmark::State& state) {
    RunMixer(state, true, true, SourceFormat::Yuy2);
}
BENCHMARK(BM_VideoMixerDissolveYuy2Source1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoMixerDissolveI420Source1080p(benchmark::State& state) {
    RunMixer(state, true, true, SourceFormat::I420);
}
BENCHMARK(BM_VideoMixerDissolveI420Source1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same I420 pictures converted to BGRA on the CPU (here on the calling
// thread; a clip source does it on its own streaming thread).
void BM_VideoMixerDissolveI420OnCpu1080p(benchmark::State& state) {
    RunMixer(state, true, true, SourceFormat::I420OnCpu);
}
BENCHMARK(BM_VideoMixerDissolveI420OnCpu1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoMixerTwoLayers1080p(benchmark::State& state) {
    RunMixer(state, false);
}
BENCHMARK(BM_VideoMixerTwoLayers1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoMixerDissolveReadBackOnly1080p(benchmark::State& state) {
    RunMixer(state, true, false);
}
BENCHMARK(BM_VideoMixerDissolveReadBackOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transition step alone, as a transition source runs it on its own
// converter: two new 1080p pictures mixed into a picture left on the GPU.
void BM_DissolveStepOnly1080p(benchmark::State& state) {
    InitConverterLib(1);
    CPixmill* fx = NewGpuConverter();
    if (!fx) {
        state.SkipWithError("no GPU engine");
        return;
    }
    Picture a{kW, kH, 0xFFFF0000}, b{kW, kH, 0xFF0000FF};
    GpuCpuBuffer out = a.buf;
    out.pCpuPixels = nullptr;
    out.iCpuBytes = 0;
    for (int i = 0; i < 3; ++i) fx->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &out, 0.5f, 0);
    StageCounters stages;
    for (auto _ : state) {
        a.buf.iCpuSerial = ++a.buf.iSerial;
        b.buf.iCpuSerial = ++b.buf.iSerial;
        fx->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &out, 0.5f, 0);
    }
    stages.Report(state);
    ReleaseConvInstance(fx);
    SetFps(state);
}
BENCHMARK(BM_DissolveStepOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dissolve pass alone, in the forms a software rasteriser may run at
// different speeds, on one hidden context of its own: two 1080p textures
// mixed at 50 % into a 1080p target, finished every frame.
//   0 two-texture shader (premultiplied inputs, made opaque)
//   1 first input copied into the target, second drawn over it by the fixed
//     pipeline with a constant-alpha blend
//   2 as 1, the second input drawn by a one-texture shader
//   3 fixed-pipeline textured quad, no blend (a plain copy by drawing)
//   4 one-texture shader, no blend
//   5 image copy only
//   6 as 0, texels fetched by pixel position (same-size inputs)
// Second argument: textures allocated with BGRA (1) or RGBA (0) pixel order;
// third: how the quad is drawn (see Quad).
enum PassForm {
    kTwoTexShader,
    kCopyFixedBlend,
    kCopyShaderBlend,
    kFixedDraw,
    kShaderDraw,
    kCopy,
    kTwoTexFetch
};

GLuint BuildProgram(const char* frag) {
    static const char* vert = "#version 130\nvoid main() { gl_TexCoord[0] = gl_MultiTexCoord0; "
                              "gl_Position = gl_Vertex; }\n";
    GLuint prog = glCreateProgram();
    for (auto [type, src] :
         {std::pair{GL_VERTEX_SHADER, vert}, std::pair{GL_FRAGMENT_SHADER, frag}}) {
        GLuint sh = glCreateShader(GLenum(type));
        glShaderSource(sh, 1, &src, nullptr);
        glCompileShader(sh);
        glAttachShader(prog, sh);
        glDeleteShader(sh);
    }
    glLinkProgram(prog);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    return ok ? prog : 0;
}

// 0: GL_QUADS, 1: a triangle strip, both immediate; 2: two triangles from
// client arrays in one glDrawArrays.
void Quad(int how) {
    static const GLfloat xy[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    static const GLfloat st[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    if (how == 2) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, xy);
        glTexCoordPointer(2, GL_FLOAT, 0, st);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }
    static const int quad[] = {0, 1, 2, 5}, strip[] = {0, 1, 5, 2};
    glBegin(how == 1 ? GL_TRIANGLE_STRIP : GL_QUADS);
    for (int i : how == 1 ? strip : quad) {
        glTexCoord2f(st[2 * i], st[2 * i + 1]);
        glVertex2f(xy[2 * i], xy[2 * i + 1]);
    }
    glEnd();
}

void BM_DissolvePass1080p(benchmark::State& state) {
    if (hx::gl::displayPlatform() == hx::gl::Platform::Unavailable)
        return state.SkipWithError("no GL");
    auto ctx = hx::gl::Context::createHidden(nullptr);
    if (!ctx || !ctx->makeCurrent() || hx::gl::initGlew() != 0)
        return state.SkipWithError("no GL context");
    const auto form = PassForm(state.range(0));
    const GLenum order = state.range(1) ? GL_BGRA : GL_RGBA;
    const int how = int(state.range(2));
    std::vector<uint8_t> pa(kBytes), pb(kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        pa[i] = uint8_t(i * 7);
        pb[i] = (i & 3) == 3 ? 255 : uint8_t(i * 13);
    }
    GLuint tex[3];
    glGenTextures(3, tex);
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, order, GL_UNSIGNED_BYTE,
                     i == 0       ? pa.data()
                         : i == 1 ? pb.data()
                                  : nullptr);
    }
    GLuint fbo;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[2], 0);
    glViewport(0, 0, kW, kH);
    glDisable(GL_DEPTH_TEST);
    // The mode-0 body of the transition shader; FETCH reads texels by pixel
    // position instead of sampling at the interpolated coordinate.
    const char* mix = R"(
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform float p;
vec4 opaque(vec4 c) { return vec4(c.rgb * c.a, 1.0); }
#ifdef FETCH
#define TEXEL(t) texelFetch(t, ivec2(gl_FragCoord.xy), 0)
#else
#define TEXEL(t) texture2D(t, gl_TexCoord[0].st)
#endif
void main() {
    vec4 c1 = opaque(TEXEL(tex1));
    vec4 c2 = opaque(TEXEL(tex2));
    gl_FragColor = vec4(c1.rgb * (1.0 - p) + c2.rgb * p, 1.0);
}
)";
    const GLuint two = BuildProgram((std::string("#version 130\n") + mix).c_str());
    const GLuint fetch = BuildProgram((std::string("#version 130\n#define FETCH\n") + mix).c_str());
    const GLuint one = BuildProgram(R"(#version 130
uniform sampler2D tex;
void main() { gl_FragColor = texture2D(tex, gl_TexCoord[0].st); }
)");
    if (!two || !fetch || !one ||
        glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return state.SkipWithError("GL set-up");
    for (GLuint prog : {two, fetch}) {
        glUseProgram(prog);
        glUniform1i(glGetUniformLocation(prog, "tex1"), 0);
        glUniform1i(glGetUniformLocation(prog, "tex2"), 1);
        glUniform1f(glGetUniformLocation(prog, "p"), 0.5f);
    }
    glUseProgram(one);
    glUniform1i(glGetUniformLocation(one, "tex"), 0);
    glUseProgram(0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBlendColor(0.f, 0.f, 0.f, 0.5f);
    glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    auto pass = [&] {
        if (form == kCopy || form == kCopyFixedBlend || form == kCopyShaderBlend)
            glCopyImageSubData(tex[0], GL_TEXTURE_2D, 0, 0, 0, 0, tex[2], GL_TEXTURE_2D, 0, 0, 0, 0,
                               kW, kH, 1);
        if (form == kCopy) return;
        const bool blend = form == kCopyFixedBlend || form == kCopyShaderBlend;
        const bool fixed = form == kCopyFixedBlend || form == kFixedDraw;
        if (blend) glEnable(GL_BLEND);
        if (form == kTwoTexShader || form == kTwoTexFetch) {
            glUseProgram(form == kTwoTexFetch ? fetch : two);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, tex[1]);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, tex[0]);
        } else {
            glBindTexture(GL_TEXTURE_2D,
                          form == kFixedDraw || form == kShaderDraw ? tex[0] : tex[1]);
            if (fixed)
                glEnable(GL_TEXTURE_2D);
            else
                glUseProgram(one);
        }
        Quad(how);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glUseProgram(0);
    };
    for (int i = 0; i < 3; ++i) pass();
    glFinish();
    const double cpu0 = ProcessCpuMs();
    for (auto _ : state) {
        pass();
        glFinish();
    }
    state.counters["cpu_ms"] =
        (ProcessCpuMs() - cpu0) / double(std::max<int64_t>(state.iterations(), 1));
    uint8_t px[4] = {};
    glReadPixels(kW / 2, kH / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, px);
    benchmark::DoNotOptimize(px[0]);
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
    glDeleteProgram(two);
    glDeleteProgram(fetch);
    glDeleteProgram(one);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(3, tex);
    hx::gl::Context::releaseCurrent();
    SetFps(state);
}
BENCHMARK(BM_DissolvePass1080p)
    ->ArgsProduct({{kTwoTexShader, kCopyFixedBlend, kCopyShaderBlend, kFixedDraw, kShaderDraw,
                    kCopy, kTwoTexFetch},
                   {0, 1},
                   {0, 1, 2}})
    ->ArgNames({"form", "bgra", "draw"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A CPU-only dissolve: dst = a + (b - a) x w, per byte, in 8-bit fixed point.
void BM_CpuBlend1080p(benchmark::State& state) {
    std::vector<uint8_t> a(kBytes, 200), b(kBytes, 40), dst(kBytes);
    const unsigned w = 128;
    for (auto _ : state) {
        const uint8_t* pa = a.data();
        const uint8_t* pb = b.data();
        uint8_t* pd = dst.data();
        for (size_t i = 0; i < kBytes; ++i) pd[i] = uint8_t((pa[i] * (256 - w) + pb[i] * w) >> 8);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetFps(state);
}
BENCHMARK(BM_CpuBlend1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1080p(benchmark::State& state) {
    std::vector<uint8_t> src(kBytes, 7), dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetFps(state);
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
