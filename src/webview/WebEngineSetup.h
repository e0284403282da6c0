// Process set-up the embedded browser needs before the application object is constructed.
#pragma once

// Call once in main, before QApplication. Its sandbox cannot start for the superuser, so
// only then it is switched off (QTWEBENGINE_DISABLE_SANDBOX); a value already in the
// environment is left as it is.
void PrepareWebEngine();
