/*
 * Turns position fixes into a live display and a recorded ride. Fixes from the source update the
 * shown position, accuracy and speed. While recording and not paused, each fix also becomes a
 * track point. An accuracy timer clears accuracy and speed once fixes stop coming. A tick timer
 * re-announces the statistics each second so the running clock moves. The ride clock is the start
 * time minus the paused seconds, all read through the replaceable clock.
 */
#include "recorder.h"

#include <QGeoPositionInfoSource>
#include <QtMath>

namespace {
constexpr int kMinUpdateInterval = 1000;   // ms; a fix a second is plenty on a bike
constexpr int kAccuracyTimeout = 3500;     // ms without a fix before the accuracy goes stale
constexpr int kTickInterval = 1000;        // ms; refreshes the running clock

// Qt's NMEA source sets the attribute to NaN when it cannot work it out;
// that is no value either.
double attribute(const QGeoPositionInfo &update, QGeoPositionInfo::Attribute which)
{
    // -1 is the "no value" that m_accuracy and m_currentSpeed carry throughout.
    if (!update.hasAttribute(which))
        return -1.0;
    const double value = update.attribute(which);
    return qIsFinite(value) ? value : -1.0;
}
}

Recorder::Recorder(QObject *parent)
    : QObject(parent)
    , m_clock(&QDateTime::currentDateTime)
{
    // This is null on a platform without a source; setUpSource and sourceAvailable handle that.
    m_source = QGeoPositionInfoSource::createDefaultSource(this);
    setUpSource();
}

Recorder::Recorder(QGeoPositionInfoSource *source, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_clock(&QDateTime::currentDateTime)
{
    // As a child, the source is destroyed together with the recorder.
    if (m_source)
        m_source->setParent(this);
    setUpSource();
}

void Recorder::setUpSource()
{
    if (m_source) {
        m_source->setPreferredPositioningMethods(QGeoPositionInfoSource::SatellitePositioningMethods);
        // The larger of the source's minimum and one second is used: a minimum of 2000 ms gives
        // 2000, one of 100 ms gives 1000.
        m_source->setUpdateInterval(qMax(m_source->minimumUpdateInterval(), kMinUpdateInterval));
        connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, &Recorder::positionUpdated);
        connect(m_source, &QGeoPositionInfoSource::updateTimeout, this, &Recorder::positionTimeout);
    } else {
        qWarning("vantel: no position source -- recording will not work");
    }

    // The timer is single-shot and restarted by every fix, so it fires only after 3.5 s without
    // one.
    m_accuracyTimer.setSingleShot(true);
    m_accuracyTimer.setInterval(kAccuracyTimeout);
    connect(&m_accuracyTimer, &QTimer::timeout, this, &Recorder::accuracyOutdated);
    m_tickTimer.setInterval(kTickInterval);
    connect(&m_tickTimer, &QTimer::timeout, this, &Recorder::tick);
}

Recorder::~Recorder()
{
    if (m_source)
        m_source->stopUpdates();
}

void Recorder::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void Recorder::startUpdates()
{
    // Needs a non-null source; every caller checks this first.
    m_positioning = true;
    m_source->startUpdates();
    m_accuracyTimer.start();
}

void Recorder::startPositioning()
{
    if (m_positioning || !m_source)
        return;
    startUpdates();
}

void Recorder::stopPositioning()
{
    // While recording the updates are the recording's.
    if (!m_positioning || m_recording)
        return;
    m_positioning = false;
    // m_positioning is only set by startUpdates, so the source is non-null here.
    m_source->stopUpdates();
    m_accuracyTimer.stop();
    markAccuracyStale();
}

void Recorder::start()
{
    if (m_recording)
        return;
    // Starting discards the previous track and clock, so a ride must be saved before the next
    // start.
    reset();
    if (!m_positioning && m_source)
        startUpdates();
    m_startTime = m_clock();
    m_recording = true;
    m_paused = false;
    m_tickTimer.start();
    emit recordingChanged();
    emit pausedChanged();
}

void Recorder::stop()
{
    if (!m_recording)
        return;
    // The track and the clock stay, so that the ride can still be saved.
    m_recording = false;
    m_paused = false;
    m_tickTimer.stop();
    emit recordingChanged();
    emit pausedChanged();
    emit statisticsChanged();
}

void Recorder::reset()
{
    m_track.clear();
    m_startTime = QDateTime();
    m_pauseStart = QDateTime();
    m_pausedSeconds = 0;
    m_currentSpeed = -1.0;
    emit statisticsChanged();
}

void Recorder::setPaused(bool value)
{
    if (value == m_paused || !m_recording)
        return;
    m_paused = value;
    if (m_paused) {
        m_pauseStart = m_clock();
    } else if (m_pauseStart.isValid()) {
        // Pausing at 10:00:00 and resuming at 10:02:30 adds 150 seconds.
        m_pausedSeconds += int(m_pauseStart.secsTo(m_clock()));
        m_pauseStart = QDateTime();
    }
    emit pausedChanged();
    emit statisticsChanged();
}

int Recorder::totalSeconds() const
{
    if (!m_startTime.isValid())
        return 0;
    const QDateTime now = m_clock();
    // With a start at 10:00:00, 150 seconds paused earlier, a pause running since 10:08:00 and now
    // 10:10:00, this gives 600 - 150 - 120 = 330.
    qint64 t = m_startTime.secsTo(now) - m_pausedSeconds;
    if (m_paused && m_pauseStart.isValid())
        t -= m_pauseStart.secsTo(now);
    // The result can go negative when the clock is set back; it is clamped to 0.
    return t < 0 ? 0 : int(t);
}

void Recorder::positionUpdated(const QGeoPositionInfo &update)
{
    if (!update.isValid())
        return;
    const QGeoCoordinate coordinate = update.coordinate();
    m_latitude = coordinate.latitude();
    m_longitude = coordinate.longitude();
    m_positionValid = true;
    m_accuracy = attribute(update, QGeoPositionInfo::HorizontalAccuracy);
    m_currentSpeed = attribute(update, QGeoPositionInfo::GroundSpeed);
    // Restarting the timer keeps the accuracy current for another 3.5 s.
    m_accuracyTimer.start();
    emit positionChanged();
    emit accuracyChanged();

    // The position is shown even when not recording; only the track waits for recording.
    if (!m_recording || m_paused)
        return;
    TrackPoint point;
    point.latitude = m_latitude;
    point.longitude = m_longitude;
    if (coordinate.type() == QGeoCoordinate::Coordinate3D)
        point.altitude = coordinate.altitude();
    point.accuracy = m_accuracy;
    point.speed = m_currentSpeed;
    // A fix without a timestamp is stamped with the recorder's clock instead.
    point.time = update.timestamp().isValid() ? update.timestamp().toUTC() : m_clock().toUTC();
    // The statistics are announced only when the track reports the point as added.
    if (m_track.addPoint(point))
        emit statisticsChanged();
}

void Recorder::positionTimeout()
{
    markAccuracyStale();
}

void Recorder::accuracyOutdated()
{
    markAccuracyStale();
}

void Recorder::tick()
{
    emit statisticsChanged();
}

// The position stays on display; only what describes it as current goes.
void Recorder::markAccuracyStale()
{
    // Before any fix there is nothing to clear and no signal is sent. Once a position is shown,
    // each call emits again.
    if (m_accuracy < 0 && !m_positionValid)
        return;
    m_accuracy = -1.0;
    m_currentSpeed = -1.0;
    emit accuracyChanged();
}
