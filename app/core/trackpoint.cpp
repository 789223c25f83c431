#include "trackpoint.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Twice the earth's mean radius, which folds 2 * R * atan2(...) into one factor.
constexpr double kEarthDiameter = 12742000.0;
}

bool TrackPoint::hasPosition() const
{
    return std::isfinite(latitude) && std::isfinite(longitude);
}

double TrackPoint::distanceTo(const TrackPoint &other) const
{
    const double halfDLat = std::sin((other.latitude - latitude) * kRadiansPerDegree * 0.5);
    const double halfDLon = std::sin((other.longitude - longitude) * kRadiansPerDegree * 0.5);
    // Rounding can push a just past 1 for nearly antipodal points; sqrt(1 - a) would be NaN.
    const double a = std::min(1.0, halfDLat * halfDLat
        + std::cos(latitude * kRadiansPerDegree) * std::cos(other.latitude * kRadiansPerDegree) * halfDLon * halfDLon);
    return std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthDiameter;
}
