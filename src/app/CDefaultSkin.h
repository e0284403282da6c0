// The skin the window wears when u_client.ini names no skin image or the image cannot be
// loaded: drawn at start-up in code (no file to lose), in the same form as a skin file, so
// the loader applies it as it applies any skin. Its layout and colours, the sections of its
// elements and where their pictures lie are CDefaultSkinLayout's (shared with the Windows
// toolkit); this class draws the image with Qt and names its fonts (the configuration's
// element sections are not read with it).
//
// Threads: the window's thread (it paints with the toolkit's fonts).
#pragma once

#include <QFont>
#include <string>

#include "skin/CDefaultSkinLayout.h"

class CRBitmap;

class CDefaultSkin : public CDefaultSkinLayout {
public:
    explicit CDefaultSkin(bool notice);

    // Draws the skin image (background and pictures) into skin. False when it cannot be
    // made (no memory).
    bool Draw(CRBitmap& skin) const;

    // The fonts the texts name: slot 0 the normal, slot 1 the bold one.
    static QFont Font(int slot);
};
