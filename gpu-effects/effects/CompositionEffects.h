// The card, page, lens and shape effects: picture-in-picture (a card in a
// perspective scene), page curl, resize, fish-eye and the geometric
// transition. The factory makes them through these functions.
#pragma once

class GpuEffectBase;

GpuEffectBase* NewPipEffect();
GpuEffectBase* NewPageCurlEffect();
GpuEffectBase* NewResizeEffect();
GpuEffectBase* NewFishEyeEffect();
GpuEffectBase* NewGeomEffect();
