#include "webview/WebEngineSetup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtGlobal>

#include "platform/Desktop.h"
#include "webview/CPBrowserMenuTexts.h"

namespace {

const QLocale& Korean() {
    static const QLocale locale(QLocale::Korean, QLocale::SouthKorea);
    return locale;
}

}  // namespace

void PrepareWebEngine() {
    if (platform::IsSuperUser() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    // The browser takes its language (its own pages, navigator.language, Accept-Language)
    // from the default locale when it starts; the window around it speaks Korean.
    QLocale::setDefault(Korean());
}

bool InstallKoreanTranslations() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool all = true;
    for (const char* catalog : {"qtbase", "qtwebengine"}) {
        // Owned by the application object, installed for its lifetime.
        auto* translator = new QTranslator(app);
        if (translator->load(Korean(), QString::fromLatin1(catalog), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            continue;
        }
        delete translator;
        all = false;
    }
    // Installed last, so it is asked first; it answers only for the menu's entries.
    QCoreApplication::installTranslator(new CPBrowserMenuTexts(app));
    return all;
}
