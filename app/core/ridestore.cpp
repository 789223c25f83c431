#include "ridestore.h"

#include "json.h"
#include "privatefile.h"
#include "recorder.h"
#include "track.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace {
constexpr int kSeasonFirstMonth = 3;
constexpr int kSeasonFirstDay = 20;
constexpr int kSeasonLastMonth = 9;
constexpr int kSeasonLastDay = 30;

// A hidden temporary file younger than this may be a second process's save
// in progress; an older one is what a killed save or rewrite left. One
// dated further ahead is no save in progress either: the clock was set
// back since.
constexpr qint64 kLeftoverAgeSecs = 3600;
// A ride file that changed this recently may be a second process's save
// in progress, written in place and not yet whole.
constexpr qint64 kSaveInProgressMs = 10000;

enum class NameUse { Free, Taken, Unknown };

// Whether a name is taken in the folder: by any entry, a dangling link
// too. Unknown when it cannot be looked up.
NameUse nameUse(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return NameUse::Taken;
    return errno == ENOENT || errno == ENOTDIR ? NameUse::Free : NameUse::Unknown;
}

enum class FileHolds {
    Ride,     // a JSON object whose id names a file in the rides folder
    NotARide, // read whole, but torn, empty, or not such an object
    Nothing,  // no file of that name
    Unknown,  // a name that cannot be opened or read
};

// What a ride file holds, which file that was and when it last changed.
// Another id than a plain one would let the operations below reach files
// outside the folder. What is no regular file is not read.
FileHolds readRideFile(const QString &path, Ride *ride, PrivateFile::FileId *file = nullptr,
                       qint64 *modifiedMs = nullptr)
{
    QByteArray bytes;
    switch (PrivateFile::readRegular(path, &bytes, file, modifiedMs)) {
    case PrivateFile::Reading::NotOpened:
        return nameUse(path) == NameUse::Free ? FileHolds::Nothing : FileHolds::Unknown;
    case PrivateFile::Reading::Unreadable:
        return FileHolds::Unknown;
    case PrivateFile::Reading::Read:
        break;
    }
    const QVariant parsed = Json::parse(bytes);
    if (parsed.type() != QVariant::Map)
        return FileHolds::NotARide;
    *ride = Ride::fromMap(parsed.toMap());
    return isPlainRideId(ride->id) ? FileHolds::Ride : FileHolds::NotARide;
}

bool changedLately(qint64 modifiedMs)
{
    return qAbs(QDateTime::currentMSecsSinceEpoch() - modifiedMs) < kSaveInProgressMs;
}

// The ride file cannot tell an empty text from one never set: both read
// back as never set. Where the row still holds the empty text the file was
// written with, the ride read back keeps it, so that a rewrite gives the
// same bytes.
void keepEmptyTexts(Ride &read, const Ride &row)
{
    for (auto field : {&Ride::title, &Ride::note, &Ride::bike}) {
        if ((read.*field).isNull() && !(row.*field).isNull() && (row.*field).isEmpty())
            read.*field = row.*field;
    }
}

// A ride as its file holds it: a text the file cannot carry (a lone UTF-16
// surrogate, an empty text) reads back otherwise.
Ride asFiled(const Ride &ride)
{
    Ride filed = Ride::fromMap(Json::parse(Json::serialize(ride.toMap())).toMap());
    keepEmptyTexts(filed, ride);
    return filed;
}

// Sort key: an invalid start counts as earlier than every valid one.
qint64 startKey(const Ride &ride)
{
    return ride.start.isValid() ? ride.start.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Local calendar days of ride starts, for one read of a total.
// QDateTime::toLocalTime asks the C library to look the zone up again on
// every call (with TZ unset that is a check of /etc/localtime per ride);
// here the zone is looked up once, on construction, and each start goes
// through the same localtime_r that Qt uses, so the days are the same.
// A change of the zone shows at the next read.
class LocalDays
{
public:
    LocalDays() { tzset(); }

    QDate of(const QDateTime &start) const
    {
        if (!start.isValid())
            return QDate();
        const qint64 msecs = start.toMSecsSinceEpoch();
        // Qt converts times before 1970 and from 2038 on by rules of its
        // own; those take Qt's way.
        if (msecs < 0 || msecs >= kLocaltimeEndMSecs)
            return start.toLocalTime().date();
        const std::time_t seconds = std::time_t(msecs / 1000);
        std::tm local {};
        if (!localtime_r(&seconds, &local))
            return start.toLocalTime().date();
        return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }

private:
    // 2037-01-01T00:00:00Z, safely inside the range Qt hands to localtime_r.
    static constexpr qint64 kLocaltimeEndMSecs = Q_INT64_C(2114380800) * 1000;
};
}

RideStore::RideStore(QObject *parent)
    : QAbstractListModel(parent)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share/harbour-vantel");
    ridesDir = base + QStringLiteral("/rides");
    QDir().mkpath(ridesDir);
    PrivateFile::narrowFolder(ridesDir);
    sweepLeftovers();
    reload();
}

QHash<int, QByteArray> RideStore::roleNames() const
{
    return {
        {RideIdRole, "rideId"},
        {StartRole, "start"},
        {DistanceRole, "distance"},
        {AscentRole, "ascent"},
        {MovingSecondsRole, "movingSeconds"},
        {TotalSecondsRole, "totalSeconds"},
        {TitleRole, "title"},
        {NoteRole, "note"},
        {BikeRole, "bike"},
        {UploadedRole, "uploaded"},
        {RemoteIdRole, "remoteId"},
        {ManualRole, "manual"},
        {TrackStateRole, "trackState"},
    };
}

void RideStore::reload()
{
    QList<Ride> loaded;
    const QDir dir(ridesDir);
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        Ride ride;
        PrivateFile::FileId file;
        if (readRideFile(dir.filePath(name), &ride, &file) != FileHolds::Ride)
            continue;
        loaded.append(ride);
        if (name == ride.id + QStringLiteral(".json"))
            knownFiles.insert(ride.id, file);
    }

    // Exchange sort, newest first. Rides with equal starts keep the order
    // this particular procedure leaves them in, which earlier versions
    // showed; it runs on keys so that the quadratic part stays cheap.
    std::vector<qint64> keys;
    std::vector<int> order;
    keys.reserve(loaded.size());
    order.reserve(loaded.size());
    for (int i = 0; i < loaded.size(); ++i) {
        keys.push_back(startKey(loaded.at(i)));
        order.push_back(i);
    }
    const int n = int(order.size());
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (keys[order[i]] < keys[order[j]])
                std::swap(order[i], order[j]);
        }
    }
    QList<Ride> sorted;
    sorted.reserve(n);
    for (int index : order)
        sorted.append(loaded.at(index));

    beginResetModel();
    rides = sorted;
    endResetModel();
    emit countChanged();
}

int RideStore::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rides.size();
}

QVariant RideStore::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rides.size())
        return QVariant();
    const Ride &ride = rides.at(index.row());
    switch (role) {
    case RideIdRole: return ride.id;
    case StartRole: return ride.start.toLocalTime();
    case DistanceRole: return ride.distance;
    case AscentRole: return ride.ascent;
    case MovingSecondsRole: return ride.movingSeconds;
    case TotalSecondsRole: return ride.totalSeconds;
    case TitleRole: return ride.title;
    case NoteRole: return ride.note;
    case BikeRole: return ride.bike;
    case UploadedRole: return ride.uploaded;
    case RemoteIdRole: return ride.remoteId;
    case ManualRole: return ride.manual;
    case TrackStateRole: return ride.trackState;
    default: return QVariant();
    }
}

int RideStore::count() const
{
    return rides.size();
}

int RideStore::pendingCount() const
{
    int pending = 0;
    for (const Ride &ride : rides) {
        if (!ride.uploaded)
            ++pending;
    }
    return pending;
}

double RideStore::totalDistance() const
{
    double total = 0.0;
    for (const Ride &ride : rides)
        total += ride.distance;
    return total;
}

double RideStore::todayDistance() const
{
    return todayDistanceOn(QDate::currentDate());
}

double RideStore::seasonDistance() const
{
    return seasonDistanceOn(QDate::currentDate());
}

double RideStore::todayDistanceOn(const QDate &today) const
{
    return distanceOnDays(today, today);
}

double RideStore::seasonDistanceOn(const QDate &today) const
{
    return distanceOnDays(QDate(today.year(), kSeasonFirstMonth, kSeasonFirstDay),
                          QDate(today.year(), kSeasonLastMonth, kSeasonLastDay));
}

double RideStore::distanceOnDays(const QDate &first, const QDate &last) const
{
    const LocalDays days;
    double total = 0.0;
    for (const Ride &ride : rides) {
        const QDate day = days.of(ride.start);
        if (day.isValid() && first <= day && day <= last)
            total += ride.distance;
    }
    return total;
}

QString RideStore::saveRecording(const QString &title, const QString &bike, const QString &note)
{
    if (!recorder)
        return QString();
    return saveTrack(recorder->track(), title, bike, note);
}

QString RideStore::saveTrack(const Track &track, const QString &title, const QString &bike, const QString &note)
{
    if (track.points().isEmpty())
        return QString();
    QDateTime start = track.firstTime();
    if (!start.isValid())
        start = QDateTime::currentDateTimeUtc();

    Ride ride;
    ride.start = start.toUTC();
    ride.distance = track.distance();
    ride.ascent = track.ascent();
    ride.movingSeconds = track.movingSeconds();
    ride.totalSeconds = track.duration();
    ride.title = title;
    ride.bike = bike;
    ride.note = note;
    return storeNew(ride, &track);
}

QString RideStore::addManual(const QDateTime &when, double kilometres, const QString &title,
                             const QString &bike, const QString &note)
{
    // Refuses NaN and infinities too: they have no form in the ride file,
    // which would then not load again; nor would a distance no ride has.
    const double metres = kilometres * 1000.0;
    if (!(kilometres > 0.0) || !Ride::plausibleMetres(metres))
        return QString();

    Ride ride;
    ride.start = when.isValid() ? when.toUTC() : QDateTime::currentDateTimeUtc();
    ride.distance = metres;
    ride.manual = true;
    ride.title = title;
    ride.bike = bike;
    ride.note = note;
    return storeNew(ride, nullptr);
}

// Moves a new ride on by whole seconds while its id is taken by a row or by
// a file in the folder, so that a save never replaces another ride. Where
// a name cannot be looked up, making the file there tells.
QDateTime RideStore::freeStart(QDateTime start) const
{
    for (;;) {
        const QString id = rideFileId(start);
        if (rowOf(id) < 0 && nameUse(jsonPath(id)) != NameUse::Taken && nameUse(gpxPath(id)) != NameUse::Taken)
            return start;
        start = start.addSecs(1);
    }
}

// Stores a new ride, with its track when it has one, at the first free
// second from its start on. Its files are made new, never replacing one:
// when another process of the app takes the id first, the ride moves on by
// a second. The ride is stored whole or not at all, and when its id is
// given, its files and their names are on the disk. The caller keeps what
// it has, and a later save can still store it, under the same id. Only
// files that are still this save's are taken back.
QString RideStore::storeNew(Ride ride, const Track *track)
{
    PrivateFile::Written rideFile;
    for (;; ride.start = ride.start.addSecs(1)) {
        ride.start = freeStart(ride.start);
        ride.id = rideFileId(ride.start);
        const QString gpx = gpxPath(ride.id);
        const QString json = jsonPath(ride.id);
        PrivateFile::Written trackFile;
        if (track) {
            const PrivateFile::Creation made = PrivateFile::createWhole(
                gpx, track->toGpx(ride.title.isEmpty() ? ride.id : ride.title), &trackFile);
            noteLeftover(ride.id, trackFile.leftover);
            if (made == PrivateFile::Creation::Failed)
                return QString();
            if (made != PrivateFile::Creation::Created)
                continue;
        }
        const PrivateFile::Creation made = PrivateFile::createWhole(json, Json::serialize(ride.toMap()), &rideFile);
        noteLeftover(ride.id, rideFile.leftover);
        bool nameStays = rideFile.nameStays;
        if (made == PrivateFile::Creation::Created) {
            if (PrivateFile::syncFolder(ridesDir))
                break;
            // Names that may not outlast a power cut: the save is not done.
            nameStays = !PrivateFile::takeBack(json, rideFile.file);
        }
        // What the next start will read decides. A ride file that a failed
        // save could not take back, or that another process rewrote while
        // it was written in place (the row of a ride removed there that had
        // this id), counts as stored when it holds this ride: a retry, or
        // moving on, would store the ride twice. Its name is synced where
        // the folder lets it; stored it is whatever that sync says, as
        // nothing can undo it.
        if ((nameStays || made == PrivateFile::Creation::Displaced) && holdsRide(json, ride, &rideFile.file)) {
            PrivateFile::syncFolder(ridesDir);
            break;
        }
        // A track that stayed would be taken for the track of the ride that
        // holds this id now; rather than leave it, the save fails.
        if (track && !PrivateFile::takeBack(gpx, trackFile.file))
            return QString();
        if (made != PrivateFile::Creation::Exists && made != PrivateFile::Creation::Displaced)
            return QString();
    }
    knownFiles.insert(ride.id, rideFile.file);
    beginInsertRows(QModelIndex(), 0, 0);
    rides.prepend(ride);
    endInsertRows();
    emit countChanged();
    return ride.id;
}

// Whether a ride file holds `ride`, as its file form holds it, but for what
// a rewrite changes; `ride` then takes the file's state, and `file` the file.
bool RideStore::holdsRide(const QString &path, Ride &ride, PrivateFile::FileId *file) const
{
    Ride read;
    PrivateFile::FileId readFile;
    if (readRideFile(path, &read, &readFile) != FileHolds::Ride)
        return false;
    keepEmptyTexts(read, ride);
    Ride rewritten = asFiled(ride);
    rewritten.uploaded = read.uploaded;
    rewritten.remoteId = read.remoteId;
    rewritten.trackState = read.trackState;
    if (rewritten.toMap() != read.toMap())
        return false;
    ride = read;
    *file = readFile;
    return true;
}

QVariantMap RideStore::ride(const QString &id) const
{
    const int row = rowOf(id);
    return row < 0 ? QVariantMap() : rides.at(row).toMap();
}

bool RideStore::remove(const QString &id)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    const QString json = jsonPath(id);
    const QString gpx = gpxPath(id);
    QFile::remove(json);
    QFile::remove(gpx);
    QStringList kept;
    for (const QString &leftover : leftovers.take(id)) {
        if (!QFile::remove(leftover) && nameUse(leftover) != NameUse::Free)
            kept << leftover;
    }
    if (!kept.isEmpty())
        leftovers.insert(id, kept);
    // Names removed come back after a power cut until the folder is synced.
    // Where that fails, the ride is gone for the next start all the same,
    // and it goes from the rows too, rather than be uploaded from one.
    PrivateFile::syncFolder(ridesDir);
    // A file that stays would bring the ride back at the next start; one
    // that was gone already is as good as removed.
    if (nameUse(json) != NameUse::Free || nameUse(gpx) != NameUse::Free)
        return false;
    unsaved.remove(id);
    knownFiles.remove(id);
    beginRemoveRows(QModelIndex(), row, row);
    rides.removeAt(row);
    endRemoveRows();
    emit countChanged();
    return true;
}

QString RideStore::gpxPath(const QString &id) const
{
    if (!isPlainRideId(id))
        return QString();
    return ridesDir + QLatin1Char('/') + id + QStringLiteral(".gpx");
}

QString RideStore::jsonPath(const QString &id) const
{
    if (!isPlainRideId(id))
        return QString();
    return ridesDir + QLatin1Char('/') + id + QStringLiteral(".json");
}

bool RideStore::loadTrack(const QString &id, Track *track) const
{
    if (!track)
        return false;
    const QString path = gpxPath(id);
    if (path.isEmpty())
        return false;
    QByteArray bytes;
    if (PrivateFile::readRegular(path, &bytes) != PrivateFile::Reading::Read)
        return false;
    return track->loadGpx(bytes, nullptr);
}

QList<Ride> RideStore::pendingRides() const
{
    QList<Ride> pending;
    for (const Ride &ride : rides) {
        if (!ride.uploaded)
            pending.append(ride);
    }
    return pending;
}

void RideStore::markUploaded(const QString &id, qlonglong remoteId)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    Change change;
    change.remoteId = remoteId;
    rewriteRow(row, change);
    emit countChanged();
}

void RideStore::setTrackState(const QString &id, int state)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    Change change;
    change.trackState = state;
    if (rewriteRow(row, change))
        emit countChanged();
}

void RideStore::Change::applyTo(Ride &ride) const
{
    if (remoteId) {
        ride.uploaded = true;
        ride.remoteId = *remoteId;
    }
    if (trackState)
        ride.trackState = *trackState;
}

void RideStore::Change::add(const Change &later)
{
    if (later.remoteId)
        remoteId = later.remoteId;
    if (later.trackState)
        trackState = later.trackState;
}

// Another process of the app may have rewritten the file since this one
// read it: the change is made to the ride as its file holds it now, so that
// what the other one stored stays, and the row takes the result. A damaged
// file would lose the ride at the next start: it is written again from the
// row, unless it is not the file this process last read or wrote and it
// changed just now: that may be another process's new ride not yet
// written whole.
// A file that is gone, cannot be read, or holds another ride is left alone;
// so is a ride whose file cannot be rewritten.
// The change then lives on in memory, and the next rewrite of the ride
// makes it again. True when the totals may have changed with the row.
bool RideStore::rewriteRow(int row, const Change &change)
{
    Ride &current = rides[row];
    const Ride before = current;
    Change pending = unsaved.value(current.id);
    pending.add(change);
    Ride next = current;
    bool write = false;
    PrivateFile::FileId file;
    qint64 modifiedMs = 0;
    switch (readRideFile(jsonPath(current.id), &next, &file, &modifiedMs)) {
    case FileHolds::Ride:
        write = next.id == current.id;
        if (write) {
            keepEmptyTexts(next, current);
            knownFiles.insert(current.id, file);
        }
        break;
    case FileHolds::NotARide:
        next = current;
        write = knownFiles.value(current.id) == file || !changedLately(modifiedMs);
        break;
    case FileHolds::Nothing:
    case FileHolds::Unknown:
        break;
    }
    if (write) {
        pending.applyTo(next);
        write = writeRide(next);
    }
    if (write) {
        unsaved.remove(current.id);
        current = next;
    } else {
        unsaved.insert(current.id, pending);
        pending.applyTo(current);
    }
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed);
    return current.uploaded != before.uploaded || current.distance != before.distance || current.start != before.start;
}

// Hidden temporary files that killed saves left go once they are older
// than an hour; younger ones may be a second process's save in progress.
// Those that stay are kept in mind for the removal of their ride.
void RideStore::sweepLeftovers()
{
    const QDir dir(ridesDir);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString file = PrivateFile::leftoverOf(entry.fileName());
        QString of;
        for (const QLatin1String suffix : {QLatin1String(".json"), QLatin1String(".gpx")}) {
            if (file.endsWith(suffix))
                of = file.chopped(suffix.size());
        }
        if (!isPlainRideId(of))
            continue;
        const qint64 age = entry.lastModified().toUTC().secsTo(now);
        if (qAbs(age) > kLeftoverAgeSecs && QFile::remove(entry.filePath()))
            continue;
        noteLeftover(of, entry.filePath());
    }
}

void RideStore::noteLeftover(const QString &id, const QString &path)
{
    if (!path.isEmpty())
        leftovers[id].append(path);
}

int RideStore::rowOf(const QString &id) const
{
    for (int row = 0; row < rides.size(); ++row) {
        if (rides.at(row).id == id)
            return row;
    }
    return -1;
}

bool RideStore::writeRide(const Ride &ride)
{
    const QString path = jsonPath(ride.id);
    if (path.isEmpty())
        return false;
    PrivateFile::Written written;
    const bool replaced = PrivateFile::replaceWhole(path, Json::serialize(ride.toMap()), &written);
    noteLeftover(ride.id, written.leftover);
    if (!replaced)
        return false;
    knownFiles.insert(ride.id, written.file);
    // The new name outlasts a power cut only once its folder is synced.
    return PrivateFile::syncFolder(ridesDir);
}
