// Stands in for the user's browser: installed with QDesktopServices::setUrlHandler, it keeps
// every address that the desktop's shell open hands over. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class CUrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};
