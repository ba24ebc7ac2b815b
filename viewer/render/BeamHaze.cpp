/*
 * Draws the haze over the area the beams cover into a float texture, which the beam program then
 * samples. For each drawing, call Begin, then Cover with the points, then Draw, and UseTexture
 * only if Draw returned true. The programs and GL objects are made at the first Draw that has
 * something to show, and kept until Release. Draw leaves its framebuffer, viewport and disabled
 * states in place, so the caller has to set its own again. All GL work needs a current context.
 */
#include "BeamHaze.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "platform/core/Log.h"

namespace {

constexpr int kHazeUnit = LighConeTechnique::kHazeUnit;
// Texels kept around the area, so that filtering never reads past its edge.
constexpr int kHazeMargin = 2;
// Beam pixels below this height show nothing, whatever the haze.
constexpr float kHazeFloor = -0.3f;

int HazeRoundUp(int v, int step) {
    // Rounds up for positive values: 300 in steps of 256 gives 512, while 256 stays 256.
    return (v + step - 1) / step * step;
}

}  // namespace

BeamHaze::~BeamHaze() {
    Release();
}

void BeamHaze::Release() {
    if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
    if (m_texture) glDeleteTextures(1, &m_texture);
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
    // Zeroed names let Release run twice, and clearing m_tried below allows a fresh start.
    m_fbo = m_texture = m_vao = 0;
    m_pass.reset();
    m_reader.reset();
    m_capacityW = m_capacityH = 0;
    m_tried = m_ready = false;
}

void BeamHaze::Begin() {
    m_empty = true;
}

void BeamHaze::Cover(float x, float y) {
    // One NaN or infinite point would spoil the bounds for the whole area.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (m_empty) {
        m_lo[0] = m_hi[0] = x, m_lo[1] = m_hi[1] = y;
        m_empty = false;
        return;
    }
    m_lo[0] = std::min(m_lo[0], x), m_hi[0] = std::max(m_hi[0], x);
    m_lo[1] = std::min(m_lo[1], y), m_hi[1] = std::max(m_hi[1], y);
}

bool BeamHaze::Ready() {
    // Tried once; the outcome is remembered, so a failure is not compiled and logged again at each
    // Draw.
    if (m_tried) return m_ready;
    m_tried = true;
    m_pass = std::make_unique<LighConeTechnique>(LighConeTechnique::Haze::kTexturePass);
    m_reader = std::make_unique<LighConeTechnique>(LighConeTechnique::Haze::kFromTexture);
    if (!m_pass->Init() || !m_reader->Init()) {
        hx::platformLog(hx::kLogError,
                        "stage: the beam haze programs cannot be made; beams work "
                        "their haze out per pixel: " +
                            m_pass->ErrorText() + m_reader->ErrorText());
        m_pass.reset();
        m_reader.reset();
        return false;
    }
    glGenVertexArrays(1, &m_vao);
    glGenFramebuffers(1, &m_fbo);
    glGenTextures(1, &m_texture);
    m_ready = m_vao && m_fbo && m_texture;
    return m_ready;
}

bool BeamHaze::Size(int& w, int& h) const {
    if (m_empty) return false;
    // The area is cut off at the floor, and one lying wholly below it needs no texture.
    const float lowY = std::max(m_lo[1], kHazeFloor);
    if (m_hi[1] < lowY) return false;
    const float spanX = (m_hi[0] - m_lo[0]) * kTexelsPerUnit;
    const float spanY = (m_hi[1] - lowY) * kTexelsPerUnit;
    // Compared as floats before the casts, since an oversized value would not fit an int. The
    // negated form refuses NaN too.
    if (!(spanX < kMaxSide - 2 * kHazeMargin - 2) || !(spanY < kMaxSide - 2 * kHazeMargin - 2))
        return false;
    // Margin on both sides plus one texel: a span of 10.2 texels gives 11 + 4 + 1 = 16, and a span
    // of 0 gives 5.
    w = static_cast<int>(std::ceil(spanX)) + 2 * kHazeMargin + 1;
    h = static_cast<int>(std::ceil(spanY)) + 2 * kHazeMargin + 1;
    return true;
}

long BeamHaze::Texels() const {
    int w = 0, h = 0;
    return Size(w, h) ? static_cast<long>(w) * h : 0;
}

bool BeamHaze::Draw(float t) {
    int w = 0, h = 0;
    if (!std::isfinite(t) || !Size(w, h)) return false;
    const float lowY = std::max(m_lo[1], kHazeFloor);
    if (!Ready()) return false;
    // The texture grows in steps and never shrinks: a beam that moves does
    // not make it again every frame.
    glActiveTexture(GL_TEXTURE0 + kHazeUnit);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    if (w > m_capacityW || h > m_capacityH) {
        // Taking the larger of need and capacity keeps one side from shrinking as the other grows:
        // 512 by 256 with a need of 300 by 400 becomes 512 by 512.
        m_capacityW = std::min(kMaxSide, HazeRoundUp(std::max(w, m_capacityW), 256));
        m_capacityH = std::min(kMaxSide, HazeRoundUp(std::max(h, m_capacityH), 256));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, m_capacityW, m_capacityH, 0, GL_RED, GL_FLOAT,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            hx::platformLog(hx::kLogError,
                            "stage: the beam haze target cannot be made; beams "
                            "work their haze out per pixel");
            glBindTexture(GL_TEXTURE_2D, 0);
            Release();
            // Release has just cleared this flag; without it the next Draw would build everything
            // again and fail again.
            m_tried = true;  // not again
            return false;
        }
    }
    // Unbound because a texture must not be sampled while it is being drawn into.
    glBindTexture(GL_TEXTURE_2D, 0);
    // The texel at column i holds the haze at origin + (i + 0.5) / kTexelsPerUnit.
    m_origin[0] = m_lo[0] - kHazeMargin / kTexelsPerUnit;
    // Starts from the same cut-off lowY that Size measured the height from, or the area and the
    // viewport would not match.
    m_origin[1] = lowY - kHazeMargin / kTexelsPerUnit;
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    // Only this corner of the texture is drawn; texels beyond it keep whatever they held.
    glViewport(0, 0, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_FALSE);
    m_pass->Enable();
    m_pass->SetFogTime(t);
    m_pass->SetCloudArea(m_origin[0], m_origin[1], 1 / kTexelsPerUnit, 1 / kTexelsPerUnit);
    glBindVertexArray(m_vao);
    // Three vertices without any buffer; a vertex array still has to be bound for the draw in a
    // core profile.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    return true;
}

// Relies on a successful Draw: before that m_reader is null and the capacities are 0.
LighConeTechnique& BeamHaze::UseTexture() {
    m_reader->Enable();
    glActiveTexture(GL_TEXTURE0 + kHazeUnit);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Unit 0 is made active again, so later texture binds do not replace the haze.
    glActiveTexture(GL_TEXTURE0);
    // The scale divides by the allocated size, not the drawn one, because texture coordinates from
    // 0 to 1 span the whole texture.
    m_reader->SetCloudMap(m_origin[0], m_origin[1],
                          kTexelsPerUnit / static_cast<float>(m_capacityW),
                          kTexelsPerUnit / static_cast<float>(m_capacityH));
    return *m_reader;
}
