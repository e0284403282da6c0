// Which of its four pictures an image button shows, free of any toolkit: normal, mouse over,
// pressed, disabled, as the mouse and the enabled state move it. Without a picture for the
// new state the button keeps showing its current one. Each toolkit's button feeds it its
// events and draws the picture it names.
//
// Thread: the button's.
#pragma once

#include <cstdint>
#include <functional>

class CButtonLook {
public:
    enum class Picture { None, Normal, Over, Down, Disable };

    // loaded(p): whether the button has picture p (asked at every change).
    explicit CButtonLook(std::function<bool(Picture)> loaded) : m_loaded(std::move(loaded)) {}

    // Makes the normal picture the current one; until then the button shows none.
    void Init() { m_current = Picture::Normal; }

    // The mouse is over the button (it came in or moved there). A disabled button gets no
    // mouse reports; the first report while not tracking means the mouse came in.
    void MouseOver(bool enabled) {
        if (enabled && m_tracking == 0) {
            m_tracking = 1;
            Change(Picture::Over, enabled);
        }
    }
    void MouseLeft(bool enabled) {
        m_tracking = 0;
        Change(Picture::Normal, enabled);
    }
    // The left button went down or up over the button.
    void Pressed(bool enabled) {
        if (enabled) Change(Picture::Down, enabled);
    }
    void Released(bool enabled) {
        if (enabled) Change(m_loaded(Picture::Over) ? Picture::Over : Picture::Normal, enabled);
    }
    void EnabledChanged(bool enabled) {
        Change(enabled ? Picture::Normal : Picture::Disable, enabled);
    }

    Picture Current() const { return m_current; }
    // The one of the four pictures that picture names (null for None).
    template <typename T>
    static const T* Pick(Picture picture, const T& normal, const T& over, const T& down,
                         const T& disable) {
        switch (picture) {
            case Picture::Normal:
                return &normal;
            case Picture::Over:
                return &over;
            case Picture::Down:
                return &down;
            case Picture::Disable:
                return &disable;
            case Picture::None:
                break;
        }
        return nullptr;
    }
    // 1 while the mouse is known to be over the button.
    int32_t Tracking() const { return m_tracking; }

private:
    void Change(Picture picture, bool enabled) {
        if (!enabled) picture = Picture::Disable;
        if (m_loaded(picture)) m_current = picture;
    }

    std::function<bool(Picture)> m_loaded;
    Picture m_current = Picture::None;
    int32_t m_tracking = 0;
};
