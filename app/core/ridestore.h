#ifndef RIDESTORE_H
#define RIDESTORE_H

#include "privatefile.h"
#include "ride.h"

#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class Recorder;
class Track;

// The stored rides, newest first, as the scene's list model "Rides". Each
// ride is one JSON file in the rides folder, plus a GPX file when recorded.
class RideStore : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY countChanged)
    Q_PROPERTY(double totalDistance READ totalDistance NOTIFY countChanged)
    Q_PROPERTY(double todayDistance READ todayDistance NOTIFY countChanged)
    Q_PROPERTY(double seasonDistance READ seasonDistance NOTIFY countChanged)

public:
    // Fixed numbers from 33 on, as earlier versions of the app had them
    // (Qt::UserRole itself is larger in Qt 5).
    enum Role {
        RideIdRole = 33,
        StartRole,
        DistanceRole,
        AscentRole,
        MovingSecondsRole,
        TotalSecondsRole,
        TitleRole,
        NoteRole,
        BikeRole,
        UploadedRole,
        RemoteIdRole,
        ManualRole,
        TrackStateRole,
    };

    explicit RideStore(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const;
    int pendingCount() const;
    double totalDistance() const;
    double todayDistance() const;
    double seasonDistance() const;
    // The same totals for a given local date standing for today.
    double todayDistanceOn(const QDate &today) const;
    double seasonDistanceOn(const QDate &today) const;

    Q_INVOKABLE QString saveRecording(const QString &title, const QString &bike, const QString &note);
    Q_INVOKABLE QString addManual(const QDateTime &when, double kilometres, const QString &title,
                                  const QString &bike, const QString &note);
    Q_INVOKABLE QVariantMap ride(const QString &id) const;
    Q_INVOKABLE bool remove(const QString &id);
    Q_INVOKABLE QString gpxPath(const QString &id) const;
    Q_INVOKABLE bool loadTrack(const QString &id, Track *track) const;

    // For the web-service client.
    QList<Ride> pendingRides() const;
    void markUploaded(const QString &id, qlonglong remoteId);
    void setTrackState(const QString &id, int state);

    // Set by the entry function; read only by saveRecording.
    Recorder *recorder = nullptr;

signals:
    void countChanged();

private:
    friend class TestRideStore;

    void reload();
    QString jsonPath(const QString &id) const;
    QString saveTrack(const Track &track, const QString &title, const QString &bike, const QString &note);
    bool writeRide(const Ride &ride);
    int rowOf(const QString &id) const;
    // Sum of the distances of the rides whose local start day lies in
    // [first, last].
    double distanceOnDays(const QDate &first, const QDate &last) const;
    QDateTime freeStart(QDateTime start) const;
    QString storeNew(Ride ride, const Track *track);
    bool holdsRide(const QString &path, Ride &ride, PrivateFile::FileId *file) const;

    // What markUploaded and setTrackState change in a ride.
    struct Change
    {
        std::optional<qlonglong> remoteId; // marks the ride uploaded too
        std::optional<int> trackState;

        void applyTo(Ride &ride) const;
        // The later change wins where both set a field.
        void add(const Change &later);
    };
    bool rewriteRow(int row, const Change &change);
    void sweepLeftovers();
    void noteLeftover(const QString &id, const QString &path);

    QString ridesDir;
    QList<Ride> rides;
    // Changes that a ride's file could not take yet, by id; the next rewrite
    // of the ride makes them again.
    QHash<QString, Change> unsaved;
    // The file each ride's file name referred to when this process last
    // read or wrote it, by id. A damaged file that changed since, and just
    // now, may be a second process's save in progress.
    QHash<QString, PrivateFile::FileId> knownFiles;
    // Hidden temporary files of a ride that the sweep spared or that a
    // failed write of this process could not remove, by id: removing the
    // ride takes them without reading the folder.
    QHash<QString, QStringList> leftovers;
};

#endif
