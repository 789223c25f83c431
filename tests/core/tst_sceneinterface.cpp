/*
 * Pins the QObject interface that the scene relies on for Recorder, RideStore, Settings, Format
 * and Farben, plus the role numbering of RideStore's model. interface_data builds one row per
 * class, holding its static meta-object and the expected method and property descriptions as
 * ordered string lists. interface runs once per row and compares MetaDescribe's output for that
 * meta-object against both lists. Any added, removed, renamed, retyped or reordered member fails
 * the row. rideRoles checks separately that the store's role names sit at fixed integer keys.
 */
#include "farben.h"
#include "format.h"
#include "metadescribe.h"
#include "recorder.h"
#include "ridestore.h"
#include "settings.h"
#include "testmain.h"

#include <QtTest>

// Registering the pointer type is needed because QTest::addColumn and QFETCH only accept types
// known to the meta-type system.
Q_DECLARE_METATYPE(const QMetaObject *)

// The scene binds to these names, types and indexes; a change here breaks it.
class TestSceneInterface : public QObject
{
    Q_OBJECT

private slots:
    // By QtTest naming, interface_data supplies the rows and interface is run once for each row,
    // with the row name shown on failure.
    void interface_data();
    void interface();
    void rideRoles();
};

void TestSceneInterface::interface_data()
{
    // The column order here must match the order of the << operands in every newRow below.
    QTest::addColumn<const QMetaObject *>("meta");
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<QStringList>("properties");

    // The expected strings encode the access level, the kind (signal, slot, invokable, property),
    // the types, the parameter names and the write, notify and constant flags, so all of these are
    // part of the pinned interface.
    QTest::newRow("Recorder") << &Recorder::staticMetaObject
        << QStringList{"signal recordingChanged()", "signal pausedChanged()", "signal positionChanged()",
                       "signal accuracyChanged()", "signal statisticsChanged()",
                       "slot startPositioning()", "slot stopPositioning()", "slot start()", "slot stop()", "slot reset()",
                       "private slot positionUpdated(QGeoPositionInfo update)", "private slot positionTimeout()",
                       "private slot accuracyOutdated()", "private slot tick()"}
        << QStringList{"property bool recording notify recordingChanged",
                       "property bool paused write notify pausedChanged",
                       "property bool positionValid notify positionChanged",
                       "property double latitude notify positionChanged",
                       "property double longitude notify positionChanged",
                       "property double accuracy notify accuracyChanged",
                       "property double distance notify statisticsChanged",
                       "property double ascent notify statisticsChanged",
                       "property int movingSeconds notify statisticsChanged",
                       "property int totalSeconds notify statisticsChanged",
                       "property double averageSpeed notify statisticsChanged",
                       "property double currentSpeed notify statisticsChanged",
                       "property int pointCount notify statisticsChanged",
                       "property bool sourceAvailable constant"};

    QTest::newRow("Rides") << &RideStore::staticMetaObject
        << QStringList{"signal countChanged()",
                       "invokable QString saveRecording(QString title, QString bike, QString note)",
                       "invokable QString addManual(QDateTime when, double kilometres, QString title, "
                       "QString bike, QString note)",
                       "invokable QVariantMap ride(QString id)", "invokable bool remove(QString id)",
                       "invokable QString gpxPath(QString id)", "invokable bool loadTrack(QString id, Track* track)"}
        << QStringList{"property int count notify countChanged", "property int pendingCount notify countChanged",
                       "property double totalDistance notify countChanged",
                       "property double todayDistance notify countChanged",
                       "property double seasonDistance notify countChanged"};

    QTest::newRow("Settings") << &Settings::staticMetaObject
        << QStringList{"signal emailChanged()", "signal uploadAutomaticallyChanged()",
                       "signal keepDisplayOnChanged()", "signal accuracyLimitChanged()",
                       "signal colorThemeChanged()"}
        << QStringList{"property QString email write notify emailChanged",
                       "property bool uploadAutomatically write notify uploadAutomaticallyChanged",
                       "property bool keepDisplayOn write notify keepDisplayOnChanged",
                       "property double accuracyLimit write notify accuracyLimitChanged",
                       "property int colorTheme write notify colorThemeChanged"};

    // An empty property list means that any property added to Format fails this row.
    QTest::newRow("Format") << &Format::staticMetaObject
        << QStringList{"invokable QString kilometres(double metres)", "invokable QString metres(double metres)",
                       "invokable QString duration(int seconds)", "invokable QString speed(double metresPerSecond)",
                       "invokable QString day(QDateTime when)", "invokable QString dayAndTime(QDateTime when)"}
        << QStringList();

    // Farben is expected to expose properties only, with no methods at all.
    QTest::newRow("Farben") << &Farben::staticMetaObject << QStringList()
        << QStringList{"property QColor rot constant", "property QColor rotHell constant",
                       "property QColor rotDunkel constant", "property QColor weiss constant",
                       "property QColor schwarz constant", "property QColor grau constant"};
}

void TestSceneInterface::interface()
{
    QFETCH(const QMetaObject *, meta);
    QFETCH(QStringList, methods);
    QFETCH(QStringList, properties);
    // QStringList comparison is order-sensitive, so the declaration order of members counts as
    // much as their names.
    QCOMPARE(MetaDescribe::methods(*meta), methods);
    QCOMPARE(MetaDescribe::properties(*meta), properties);
}

void TestSceneInterface::rideRoles()
{
    // A default-constructed store is enough because only the role table is read.
    const RideStore store;
    const QHash<int, QByteArray> expected = {
        {33, "rideId"}, {34, "start"}, {35, "distance"}, {36, "ascent"}, {37, "movingSeconds"},
        {38, "totalSeconds"}, {39, "title"}, {40, "note"}, {41, "bike"}, {42, "uploaded"},
        {43, "remoteId"}, {44, "manual"}, {45, "trackState"},
    };
    // QHash equality ignores insertion order but requires exactly these keys, each mapped to
    // exactly this name; a role shifted by one number fails.
    QCOMPARE(store.roleNames(), expected);
}

VANTEL_TEST_CORE_MAIN(TestSceneInterface)

#include "tst_sceneinterface.moc"
