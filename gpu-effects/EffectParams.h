// Parameter records of the GPU effects. The playback engine fills them and
// the image converter passes them through unchanged, so their layout is
// shared by three deliverables: fixed-width fields, natural alignment, and a
// static_assert on every size that is part of the contract.
#pragma once

#include <cstddef>
#include <cstdint>

// Two-input transition mix: progress 0 (outgoing) .. 1 (incoming), mode 0..16.
struct Mix2LevelsParams {
    float fProgress;
    int32_t iMode;
};
static_assert(sizeof(Mix2LevelsParams) == 8);

struct AlphaWipeParams {
    float fProgressA;  // whole frame and second field, 0..255
    float fExtraA;
    float fSoftA;  // 0..64
    float fProgressB;  // first field
    float fExtraB;
    float fSoftB;
    int32_t iSwapped;  // caller's flag, not read
};
static_assert(sizeof(AlphaWipeParams) == 28);

struct PageCurlParams {
    int32_t iReserved0;
    int32_t iCallerCode;
    int32_t iSourceFieldMode;
    float fDirection;
    int32_t iShadeStrength;  // 0..100, default 50
    float fAspect;
    int32_t iReserved1;
    float fLightColour[3];
    int32_t iReserved2[2];
    double dProgress[2];  // A, B
    double dRadius[2];
    double dAngle[2];  // radians x 100
    double dScaleX[2];
    double dScaleY[2];
    int32_t iWidth, iReserved3;
    int32_t iHeight, iReserved4;
};
static_assert(sizeof(PageCurlParams) == 144);

struct PerspectiveParams {
    int32_t iCallerCode;
    int32_t iSourceFieldMode;
    int32_t iReserved0;
    int32_t iDirection;
    float fAspect;
    int32_t iReserved1;
    double dRotX[2];  // A, B (x 1000 = radians)
    double dRotY[2];
    double dRotZ[2];  // radians
    double dOffX[2];  // / 300
    double dOffY[2];
    double dDistance[2];
    double dScaleX[2];
    double dScaleY[2];
    double dPerspective[2];
    int32_t iWidth, iReserved2;
    int32_t iHeight, iReserved3;
    uint8_t reserved[144];
};
static_assert(sizeof(PerspectiveParams) == 328);

struct SwapXYParams {
    int32_t iMirrorX, iMirrorY;
};
static_assert(sizeof(SwapXYParams) == 8);

struct FishEyeParams {
    float fAmount;
    int32_t iReserved;
    double dTime;
};
static_assert(sizeof(FishEyeParams) == 16);

struct BorderCropParams {
    float fBordLeft, fBordLastRows, fBordRight, fBordFirstRows;
    uint8_t colour[4];  // c0, c1, c2, unused
    float fMode;  // truncated: 0/1 solid, 2 fading, 3 fade only
    float fAlpha;
    float fCropLeft, fCropFirstRows, fCropRight, fCropLastRows;
};
static_assert(sizeof(BorderCropParams) == 44);

// Geometric transition: the picture inside a shape that grows with the
// progress from nothing (0) to the whole frame (1).
struct GeomParams {
    int32_t iShape;  // 0 iris (and unknown shapes), 1 box, 2 diamond, 3 doors left-right,
        // 4 doors up-down, 5 wipe from the left
    int32_t iBorder;  // nonzero: a line in the border colour along the shape's edge
    float fAspect;  // frame proportions for the iris; 16/9 in a new effect
    uint8_t borderColour[4];  // c0, c1, c2 in the picture's channel order; the fourth is not read
    double dBorderWidth;  // in shape sizes (1 = the whole frame)
    double dSoftness;  // width of the soft edge in shape sizes; 0 is a hard edge
    double dReserved[2];
    double dProgress;  // the seventh 64-bit word
    uint8_t rest[64];
};
static_assert(sizeof(GeomParams) == 120);
static_assert(offsetof(GeomParams, dProgress) == 48);

struct ConvertAndScaleParams {
    int32_t iConversion;  // written by the export
    int32_t iVerticalFlip;  // written by the export
    int32_t iSrcRefWidth, iSrcRefHeight;
    int32_t iReserved0;
    int32_t iSrcLeft, iSrcRight;
    int32_t iSrcTop, iSrcBottom;
    int32_t iEvenRows;
    uint32_t dwSourceFormat;  // FOURCC
    int32_t iClearAlpha;
    int32_t iDstRefWidth, iDstRefHeight;
    int32_t iReserved1[3];
    int32_t iDstLeft, iDstRight;
    int32_t iDstTop, iDstBottom;
    int32_t iReserved2[4];
    int32_t iDeinterlace;  // 0 none, 1 field 1, 2 field 2
    int32_t iReserved3;
};
static_assert(sizeof(ConvertAndScaleParams) == 108);

struct ChromaKeyParams {
    uint8_t keyColour[4];  // R, G, B, unused
    uint8_t weights[4];
    int32_t iMinSaturation, iMinAlpha, iSpillBlur, iReserved0;
    int32_t iSpillChroma, iSpillLuma, iSpillAlpha;
    int32_t iReserved1[2];
    int32_t iKeySoftness, iSpillPass, iReserved2, iInvert;
};
static_assert(sizeof(ChromaKeyParams) == 60);

struct LumaKeyParams {
    float fLuma, fSoftness, fInvertMode;
};
struct MaskParams {
    int32_t iReserved;
    float fSoft, fReverse;
};
struct HypMaskParams {
    float fProgress, fSoft, fReverse, fInverted;
};
struct SetAlphaParams {
    float fAlphaA, fAlphaB;
};
struct ShadowParams {
    float fSoftness, fShdwX, fShdwY, fColR, fColG, fColB, fColA;
};
struct MatEffectParams {
    float fKernelW, fKernelH, fRes0, fRes1;
    float m[9];  // row by row, m00..m22
    float fDiv;
};
static_assert(sizeof(MatEffectParams) == 56);

struct BrightContrParams {
    float fColorGain, fWhiteLevel, fBrightness, fContrast, fBlackLevel, fLumaLevel;
    float fRLevel, fGLevel, fBLevel, fGamma;
    int32_t iCropMode;
    float fCropPos;
};
static_assert(sizeof(BrightContrParams) == 48);
struct ColorCorrectionParams {
    float fCrB, fCrG, fCrR;
    int32_t iCropMode;
    float fCropPos;
};
struct ColorTempParams {
    float fColorTemp, fBlend;
    int32_t iCropMode;
    float fCropPos;
};
struct HueShiftParams {
    float fShift, fLuma, fSaturation;
    int32_t iCropMode;
    float fCropPos;
};
struct LumaSetParams {
    float fLevel[5];
    int32_t iCropMode;
    float fCropPos;
};
struct ProcAmpParams {
    float fLevelY, fLevelU, fLevelV, fChroma;
    int32_t iCropMode;
    float fCropPos;
};
struct LutParams {
    int32_t iValue0, iValue1;
};

struct BlurParams {
    float fKind, fAmount, fQuality, fPar1, fPar2;
};
struct GlowParams {
    float fSpread, fLevel, fBlend;
};
struct BlearParams {
    float fSoftness, fBlend, fCenterX, fCenterY, fRadius, fAspect;
    int32_t iReverse;
};
struct BokehParams {
    float fSize, fAmount;
};
struct BeautyParams {
    float fSize, fValue, fBlend;
};
struct DebandParams {
    float fAmount;
    int32_t iReserved;
    double dTime;
};
static_assert(sizeof(DebandParams) == 16);
struct DenoiseParams {
    float fAmount;
    int32_t iReserved;
    double dTime;
};
static_assert(sizeof(DenoiseParams) == 16);

struct HalfToneParams {
    float fAngleA, fDotA, fThreshA, fAngleB, fDotB, fThreshB;
};
struct MosaicParams {
    float fMinVal, fMaxVal;
};
struct OldMovieParams {
    uint8_t bJitterOn;
    int32_t iJitter;
    int32_t iValue0;
    uint8_t bFlag0;
    uint8_t bRandFlickOn;
    int32_t iRandFlick;
    uint8_t bVignetteOn;
    int32_t iVignette;
    uint8_t bBlotchesOn;
    int32_t iBlotches;
    int32_t iValue1;
    int32_t iFrequency;
    int32_t iValue2;
    uint8_t bLineFlickOn;
    int32_t iLineFlick;
    int32_t iValue3;
    int32_t iLumaBW;
    int32_t iValue4;
    uint8_t bGrainOn;
    int32_t iGrain;
    float fTime;
};
struct VignetteParams {
    float fSoftness, fBlend, fCenterX, fCenterY, fRadius, fAspect;
    float fColR, fColG, fColB, fUnused, fOrganic;
};
struct CrosshParams {
    float fDensity, fLineSize;
};
struct InstagramParams {
    int32_t iLook;
    int32_t iReserved;
    double dTime;
    uint8_t extra[8];
};
static_assert(sizeof(InstagramParams) == 24);
struct ActBackParams {
    int32_t iType;
    int32_t iReserved;
    double dTime1, dTime2;
};
static_assert(sizeof(ActBackParams) == 24);
