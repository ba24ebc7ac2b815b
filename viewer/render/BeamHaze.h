// The haze the light beams shine through, drawn once a frame into a texture
// over the part of the world the beams cover. A beam's haze depends only on
// the world's x and y and on the beam's time, so every beam of that time
// reads it from the texture instead of working out three octaves of noise at
// each of its pixels (on the software GL that noise was half the beams' cost).
#pragma once

#include <memory>

#include "Techniques.h"

class BeamHaze {
public:
    // Texels per world unit: the finest octave of the haze has 8 waves per
    // unit, so a texel is a quarter of its wave. The finest octave is a tenth
    // of the haze and the haze a fraction of a beam's light: the beams'
    // pixels stay within a level of those of the computed haze, and the
    // texture, drawn every frame, has a quarter of the texels of one at an
    // eighth of a wave (with ten heads a few milliseconds of a frame's CPU).
    static constexpr float kTexelsPerUnit = 32;
    // Larger areas (beams seen across a very wide stage) are computed per pixel.
    static constexpr int kMaxSide = 2048;

    BeamHaze() = default;
    ~BeamHaze();
    BeamHaze(const BeamHaze&) = delete;
    BeamHaze& operator=(const BeamHaze&) = delete;

    // GL objects go (the context is current).
    void Release();

    // A new frame's area: empty until Cover widens it.
    void Begin();
    // Widens the area to a world position a beam reaches.
    void Cover(float x, float y);
    // Texels the area needs (0 when it is empty or too large for a texture).
    long Texels() const;
    // Draws the haze of time t over the area into the texture (changes the
    // bound framebuffer, viewport and program); false when it cannot (no
    // area, too large an area, no program or target): the beams then work
    // their haze out themselves.
    bool Draw(float t);
    // The program of beams that read the haze, enabled, with the texture bound
    // on its unit and its map set (after a Draw that answered true).
    LighConeTechnique& UseTexture();

private:
    bool Ready();
    // The texture's size for the area; false when it has none.
    bool Size(int& w, int& h) const;

    // Made on first use, gone with the other GL objects.
    std::unique_ptr<LighConeTechnique> m_pass, m_reader;
    bool m_tried = false, m_ready = false;
    unsigned int m_fbo = 0, m_texture = 0, m_vao = 0;
    int m_capacityW = 0, m_capacityH = 0;
    float m_lo[2] = {0, 0}, m_hi[2] = {0, 0};  // the area covered
    float m_origin[2] = {0, 0};  // world x, y of the texture's corner
    bool m_empty = true;
};
