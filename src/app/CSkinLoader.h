// Builds the window's look from u_client.ini: the notice view, the background cut from the
// skin image, the drawing buffer and window shape, the ten font slots, the texts, buttons and
// bars, and the window's size and place. It fills the window's own parts (it is the window's
// friend) and keeps nothing. Window's thread.
#pragma once

#include <optional>

#include "app/CDefaultSkin.h"
#include "support/CClientConfig.h"

class CImageButton;
class CMProgressCtrl;
class CMStatic;
class CRBitmap;
class CUpdaterDlg;

class CSkinLoader {
public:
    // config must outlive the loader.
    CSkinLoader(CUpdaterDlg& window, const CClientConfig& config);

    // Applies the configuration read from path (main is its [main] section). A relative
    // image name is taken from the configuration's folder. Without a skin image that loads,
    // the built-in skin (CDefaultSkin) gives the image, the window's size, shape, drag area
    // and notice place (where the configuration sets none) and every element's section.
    void Load(const std::string& path, const MainSection& main);

    // Whether the built-in skin is in use (after Load).
    bool UsesDefaultSkin() const { return m_default.has_value(); }

    // One element from its section; a section with show 0 hides the element and is read no
    // further.
    void LoadTextElement(CMStatic& element, const char* section);
    void LoadButtonElement(CImageButton& button, const char* section, const CRBitmap& skin);
    void LoadProgressElement(CMProgressCtrl& bar, const char* section, const CRBitmap& skin);

private:
    CUpdaterDlg& m_window;
    const CClientConfig& m_config;
    std::optional<CDefaultSkin> m_default;
};
