#include "track.h"

#include <QtGlobal>

#include <limits>

namespace {
constexpr double kDefaultAccuracyLimit = 50.0;    // metres
constexpr double kDefaultMovingSpeed = 0.8;       // metres per second, a slow walk
constexpr double kJumpSpeedLimit = 30.0;          // metres per second, beyond any bike
constexpr double kMinJitter = 3.0;                // metres, noise of a good fix
constexpr double kAscentHysteresis = 5.0;         // metres
constexpr qint64 kMaxSeconds = std::numeric_limits<int>::max();

// Second counts are ints; a damaged file can hold steps of years, so sums
// stop at the largest count instead of wrapping.
int saturatedSeconds(qint64 seconds)
{
    return int(qBound<qint64>(0, seconds, kMaxSeconds));
}
}

Track::Track()
{
    clear();
}

void Track::clear()
{
    m_points.clear();
    m_distance = 0.0;
    m_ascent = 0.0;
    m_refAltitude = 0.0;
    m_movingSeconds = 0;
    m_hasRefAltitude = false;
    m_accuracyLimit = kDefaultAccuracyLimit;
    m_movingSpeed = kDefaultMovingSpeed;
    m_lastCounted = TrackPoint();
    m_lastTime = QDateTime();
}

bool Track::addPoint(const TrackPoint &p)
{
    // Without a position every distance after it would be NaN.
    if (!p.hasPosition())
        return false;
    if (p.hasAccuracy() && p.accuracy > m_accuracyLimit)
        return false;

    if (m_points.isEmpty()) {
        m_points.append(p);
        m_lastCounted = p;
        m_lastTime = p.time;
        if (p.hasAltitude()) {
            m_refAltitude = p.altitude;
            m_hasRefAltitude = true;
        }
        return true;
    }

    // Order is judged against the latest time in the list, so that a point
    // without time cannot let an earlier one follow; jumps against the last
    // point, jitter points included.
    if (p.time.isValid() && m_lastTime.isValid() && p.time < m_lastTime)
        return false;
    const TrackPoint &last = m_points.constLast();
    const bool timed = p.time.isValid() && last.time.isValid();
    if (timed) {
        const qint64 s = last.time.secsTo(p.time);
        if (s > 0 && last.distanceTo(p) / s > kJumpSpeedLimit)
            return false;
    }

    // Distance is measured from the last counted point, so that slow drift
    // inside the noise is summed once it leaves the threshold.
    const TrackPoint &counted = m_lastCounted;
    const double d = counted.distanceTo(p);
    double threshold = kMinJitter;
    if (p.hasAccuracy() && p.accuracy > threshold)
        threshold = p.accuracy;
    if (counted.hasAccuracy() && counted.accuracy > threshold)
        threshold = counted.accuracy;

    m_points.append(p);
    if (p.time.isValid())
        m_lastTime = p.time;
    if (d <= threshold)
        return true;

    m_distance += d;
    if (p.time.isValid() && counted.time.isValid()) {
        const qint64 g = counted.time.secsTo(p.time);
        if (g > 0 && d / g > m_movingSpeed)
            m_movingSeconds = saturatedSeconds(m_movingSeconds + g);
    }
    if (p.hasAltitude())
        countAscent(p.altitude);
    m_lastCounted = p;
    return true;
}

void Track::countAscent(double altitude)
{
    if (!m_hasRefAltitude) {
        m_refAltitude = altitude;
        m_hasRefAltitude = true;
        return;
    }
    const double diff = altitude - m_refAltitude;
    if (diff > kAscentHysteresis) {
        m_ascent += diff;
        m_refAltitude = altitude;
    } else if (diff < -kAscentHysteresis) {
        m_refAltitude = altitude;
    }
}

QDateTime Track::firstTime() const
{
    return m_points.isEmpty() ? QDateTime() : m_points.constFirst().time;
}

int Track::duration() const
{
    if (m_points.size() < 2)
        return 0;
    const QDateTime &first = m_points.constFirst().time;
    const QDateTime &last = m_points.constLast().time;
    if (!first.isValid() || !last.isValid())
        return 0;
    return saturatedSeconds(first.secsTo(last));
}

double Track::averageSpeed() const
{
    return m_movingSeconds > 0 ? m_distance / m_movingSeconds : 0.0;
}
