// Push buttons and check boxes of the dialogs and panels.
//   CToolTipButton     a push button that owns its tool tip (activatable)
//   GradientButton     the rounded, self-painted push button (or a 4-state
//                      image strip: normal, pressed, hover, disabled)
//   CCustomCheckButton a check box or radio button with a themed label
#pragma once

#include <QImage>
#include <QPushButton>
#include <QString>

#include "common/kit/ThemeColors.h"

class CToolTipButton : public QPushButton {
    Q_OBJECT
public:
    explicit CToolTipButton(QWidget* parent = nullptr);
    explicit CToolTipButton(const QString& text, QWidget* parent = nullptr);

    // Sets the tip text and activates or deactivates the tip. A null text does
    // nothing.
    void SetTooltipText(const QString* text, bool activate);
    bool IsTooltipActive() const { return m_bTipActive; }
    QString TooltipText() const { return m_strTip; }

protected:
    bool event(QEvent* e) override;

private:
    QString m_strTip;
    bool m_bTipActive = false;
};

class GradientButton : public CToolTipButton {
    Q_OBJECT
public:
    // Fill colours of the painted button.
    static QColor NormalColor() { return QColor(255, 182, 50); }
    static QColor HoverColor() { return QColor(255, 205, 108); }
    static QColor PressedColor() { return QColor(255, 223, 170); }
    static QColor DisabledColor() { return QColor(150, 150, 150); }

    explicit GradientButton(QWidget* parent = nullptr);
    explicit GradientButton(const QString& caption, QWidget* parent = nullptr);

    // Enters image mode with a horizontal strip of four equal images (normal,
    // pressed, hover, disabled); a later call replaces the strip and the
    // button takes the size of one image. A strip less than 4 pixels wide
    // holds no image: the button stays as it was and 0 is returned.
    int LoadStateBitmap(const QImage& strip);

    void EnableButton(bool enable);
    // Shows a toggle button latched (or not).
    void SetPressed(bool pressed);

    // Which fill the painted mode uses now (state rule: swatch > disabled >
    // pressed > hover > normal).
    QColor CurrentFill() const;
    // Index of the strip image image mode draws now (0 normal, 1 pressed,
    // 2 hover, 3 disabled).
    int CurrentImageIndex() const;

    int ImageWidth() const { return m_nImageWidth; }
    int ImageHeight() const { return m_nImageHeight; }
    bool IsBitmapMode() const { return m_bBitmapMode; }
    bool IsHover() const { return m_bHover; }
    bool IsPressedFlag() const { return m_bPressed; }

    QSize sizeHint() const override;
    // The caption and its bevel only: a layout that lets the button shrink
    // (a horizontal policy other than the default) may go down to it.
    QSize minimumSizeHint() const override;

    int m_nControlId = 0;  // dialog control id it was attached to
    bool m_bSwatch = false;  // colour-picker buttons: fill with...
    hx::ColorRef m_SwatchColor = 0;  // ...this colour, no caption

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void init();
    void paintPainted(QPainter& p);

    bool m_bPressed = false;
    bool m_bEnabled = true;
    bool m_bBitmapMode = false;
    bool m_bHover = false;
    QImage m_Strip;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
};

class CCustomCheckButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { CheckBox, RadioButton };
    explicit CCustomCheckButton(const QString& label, Kind kind = CheckBox,
                                QWidget* parent = nullptr);

    void EnableButton(bool enable);
    // Label on the left of the box (BS_LEFTTEXT).
    void SetLeftText(bool left);
    Kind kind() const { return m_Kind; }
    // Label colour now: 245,245,245 enabled, 80,80,86 disabled.
    QColor LabelColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    Kind m_Kind;
    bool m_bEnabled = true;
    bool m_bLeftText = false;
};
