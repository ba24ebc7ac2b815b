// The VU meter panels: VUMeterDialog1C meters one audio track (one bar and
// the track's gain fader), VUMeterDialog2C one pair of output channels (two
// bars, two faders, a link button and a saturation mark). The view creates,
// places, feeds and deletes them; a fader move posts ChangeVolume (32969) to
// the view. SetLevel and SetLevels may be called from the view's display
// thread: they store numbers and ask the UI thread to repaint.
#pragma once

#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>

#include "common/kit/KitWindows.h"

class CBitmapSlider;
class GradientButton;
class QLabel;

namespace vu {
// The Italian of the meters' texts (once per process).
void RegisterTexts();
inline constexpr int kChangeVolume = 32969;
inline constexpr int kBandTop = 37;  // bars and faders start below the texts
inline constexpr int kPanelHeight = 203;
inline constexpr int kPairWidth = 70;
inline constexpr int kTrackWidth = 36;
// The bar art: left half lit (red top, orange and yellow, green below),
// right half unlit (black with a dark red top); 14 x 153.
const QImage& BarImage();
// Draws one bar at level percent into r: the unlit half stretched over all
// of it, then the lower level percent of the lit half. Levels outside 0..100
// are drawn as 0 and 100.
void DrawBar(QPainter& p, const QRect& r, float level);
// The scale labels -6 ... -48 (or -3 ... -51 on a bar taller than 400 px).
void DrawScale(QPainter& p, const QRect& bar, const QColor& colour);
}  // namespace vu

class VUMeterDialog1C : public CChildDialog {
    Q_OBJECT
public:
    explicit VUMeterDialog1C(QWidget* parent);
    ~VUMeterDialog1C() override;

    void SetGain(float gain, int64_t binding);
    void GetGain(float* gain, int64_t* binding) const;
    // Thread-safe.
    void SetLevel(float level);
    float Level() const { return m_fLevel.load(); }
    void UpdateGainText();
    QString GainText() const { return m_strGainText; }
    void SetTitle(const QString& title);
    QString Title() const { return m_strTitle; }
    CBitmapSlider* Slider() const { return m_pSlider; }
    QRect BarRect() const { return m_rcBar; }

    int64_t m_nTrackId = 0;

protected:
    void OnInitDialog() override;
    void OnKitMessage(unsigned message, intptr_t wParam, intptr_t lParam) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Layout();

    float m_fGain = 0;
    std::atomic<float> m_fLevel{0};
    int64_t m_nBinding = 0;
    std::atomic<float> m_fLastDrawn{-1.0f};
    CBitmapSlider* m_pSlider = nullptr;
    QString m_strTitle;
    QLabel* m_pTitle = nullptr;
    QString m_strGainText = QStringLiteral("000");
    QRect m_rcGainText, m_rcBar;
};

class VUMeterDialog2C : public CChildDialog {
    Q_OBJECT
public:
    explicit VUMeterDialog2C(QWidget* parent);
    ~VUMeterDialog2C() override;

    void SetGains(float left, float right);
    void GetGains(float* left, float* right) const;
    // Thread-safe.
    void SetLevels(float left, float right, int saturated);
    void UpdateGainTexts();
    void SetTitle(const QString& title);
    QString Title() const { return m_strTitle; }
    void SetLinked(bool linked);
    bool Linked() const { return m_nLinked != 0; }
    QString LeftText() const;
    QString RightText() const;
    CBitmapSlider* LeftSlider() const { return m_pLeft; }
    CBitmapSlider* RightSlider() const { return m_pRight; }
    GradientButton* LinkButton() const { return m_pLink; }
    QRect BarRect() const { return m_rcBar; }
    bool Saturated() const { return m_nSaturated.load() != 0; }
    // The levels last handed in.
    float LeftLevel() const { return m_fLeft.load(); }
    float RightLevel() const { return m_fRight.load(); }

    int m_nOutputPair = 0;  // 1: a pair of main-output channels

protected:
    void OnInitDialog() override;
    void OnKitMessage(unsigned message, intptr_t wParam, intptr_t lParam) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Layout();

    int m_nLinked = 0;
    float m_fLeftGain = 0, m_fRightGain = 0;
    std::atomic<float> m_fLeft{0}, m_fRight{0};
    std::atomic<float> m_fLastLeft{-1.0f}, m_fLastRight{-1.0f};
    std::atomic<int> m_nSaturated{0};
    CBitmapSlider* m_pRight = nullptr;
    CBitmapSlider* m_pLeft = nullptr;
    GradientButton* m_pLink = nullptr;
    QLabel* m_pRightText = nullptr;
    QLabel* m_pLeftText = nullptr;
    QString m_strTitle;
    QLabel* m_pTitle = nullptr;
    QRect m_rcBar;
};
