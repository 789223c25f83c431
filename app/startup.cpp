/*
 * Starts the app: sets the names under which Qt stores settings, installs a translation for the
 * system locale when one is found, builds the app's objects as locals, exposes them to the scene
 * by name and runs the event loop. The objects are registered before setSource, so the scene finds
 * them while it loads.
 */
#include "startup.h"

#include "api.h"
#include "farben.h"
#include "format.h"
#include "recorder.h"
#include "ridestore.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTranslator>
#include <QUrl>

namespace {
const char kAppName[] = "harbour-vantel";
const char kInstalledScene[] = "/opt/harbour-vantel/qml/main.qml";
const char kTranslationsDir[] = "/opt/harbour-vantel/translations";
}

QString Startup::scenePath()
{
    const QString installed = QString::fromLatin1(kInstalledScene);
    if (QFileInfo(installed).exists())
        return installed;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qml/main.qml"));
}

int Startup::run(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));

    QTranslator translator;
    // For a German system this asks for "harbour-vantel-de_DE"; load() also tries shorter names
    // cut at the last '_', such as "harbour-vantel-de". When none exists the app runs
    // untranslated.
    if (translator.load(QString::fromLatin1(kAppName) + QLatin1Char('-') + QLocale::system().name(),
                        QString::fromLatin1(kTranslationsDir)))
        QCoreApplication::installTranslator(&translator);

    // Locals, so that they go in reverse order when the loop returns.
    Settings settings;
    Recorder recorder;
    RideStore rides;
    // Recorder is declared before rides, so it outlives the pointer held here.
    rides.recorder = &recorder;
    Api api(&settings, &rides);
    Format format;
    Farben farben;

    // Declared after the objects, so the view and its scene go first, while the objects they name
    // still exist.
    QQuickView view;
    QQmlContext *context = view.rootContext();
    context->setContextProperty(QStringLiteral("Recorder"), &recorder);
    context->setContextProperty(QStringLiteral("Rides"), &rides);
    context->setContextProperty(QStringLiteral("Api"), &api);
    context->setContextProperty(QStringLiteral("Settings"), &settings);
    context->setContextProperty(QStringLiteral("Format"), &format);
    context->setContextProperty(QStringLiteral("Farben"), &farben);
    view.setResizeMode(QQuickView::SizeRootObjectToView);

    // Queued, so that a scene may end the app while it is still being loaded.
    QObject::connect(view.engine(), &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(view.engine(), &QQmlEngine::exit, &app, &QCoreApplication::exit, Qt::QueuedConnection);

    view.setSource(QUrl::fromLocalFile(scenePath()));
    view.showFullScreen();
    return app.exec();
}
