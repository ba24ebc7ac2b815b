// CChildFakeWin: a window-less child, a rectangle inside an owner widget that
// behaves like a small window (track rows and clip views derive from it). The
// owner lays it out with Place, routes mouse input to it through HitTest and
// paints it; the object only asks the owner to repaint its area.
#pragma once

class QWidget;

// Rectangle with exclusive right/bottom, as the window records store it.
struct KitRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct KitPoint {
    int x = 0;
    int y = 0;
};

// The part of a window placement a window-less child fills.
struct KitWindowPlacement {
    unsigned length = 0;
    unsigned flags = 0;
    unsigned showCmd = 0;
    KitPoint minPosition;
    KitPoint maxPosition;
    KitRect normalPosition;
};

class CChildFakeWin {
public:
    explicit CChildFakeWin(QWidget* owner = nullptr) : m_pOwner(owner) {}
    virtual ~CChildFakeWin() {
        m_bEverShown = 0;
        m_bVisible = 0;
    }
    CChildFakeWin(const CChildFakeWin&) = delete;
    CChildFakeWin& operator=(const CChildFakeWin&) = delete;

    // Rectangle (x, y, x + width, y + height) and the owner's tag; returns 1.
    int Place(int x, int y, int width, int height, int tag);
    // 1 when visible and the point lies in the rectangle (right and bottom
    // edges included); local receives the point relative to the top-left.
    int HitTest(int x, int y, KitPoint* local) const;
    // Repaints area (own coordinates) of the owner; nothing without an owner.
    void InvalidateArea(const KitRect* area);
    void Invalidate();
    // 0 for null; else the record zeroed with the rectangle as its normal
    // position (length stays 0); 1.
    int GetWindowPlacement(KitWindowPlacement* placement) const;
    QWidget* GetOwnerWnd() const { return m_pOwner; }
    // The rectangle offset by the owner's top-left corner on the screen
    // ((0, 0) without an owner); 0 for null.
    int GetWindowRect(KitRect* out) const;
    // (0, 0, width, height); nothing for null.
    void GetClientRect(KitRect* out) const;
    void Show() {
        m_bVisible = 1;
        m_bEverShown = 1;
    }
    void Hide() { m_bVisible = 0; }

    const KitRect& Rect() const { return m_rc; }
    bool IsVisible() const { return m_bVisible != 0; }
    bool WasEverShown() const { return m_bEverShown != 0; }
    int Tag() const { return m_nTag; }

protected:
    KitRect m_rc;
    int m_bEverShown = 0;
    int m_bVisible = 0;
    QWidget* m_pOwner = nullptr;
    int m_nTag = 0;
};
