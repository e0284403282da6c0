// Process set-up the embedded browser needs before the application object is constructed.
#pragma once

// Call once in main, before QApplication. Its sandbox cannot start for the superuser, so
// only then it is switched off (QTWEBENGINE_DISABLE_SANDBOX); a value already in the
// environment is left as it is. Makes Korean the default locale, which the browser speaks
// (its own pages, navigator.language, Accept-Language) whatever the process locale is.
void PrepareWebEngine();

// Loads Qt's Korean texts (qtbase, qtwebengine; the browser's context menu from
// CPBrowserMenuTexts): message box buttons and the browser's menu, whatever the process
// locale is. Call once the application object exists. False when Qt's translations are not
// installed; their texts then stay English.
bool InstallKoreanTranslations();
