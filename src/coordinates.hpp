// A point on the earth as geocachers type one (degrees and minutes with the
// hemisphere letters, or decimal degrees) and the distance between two.
#pragma once

#include <optional>
#include <string_view>

namespace trailmark {

/// A point in decimal degrees: latitude -90 to 90 (north positive),
/// longitude -180 to 180 (east positive).
struct Coordinates {
  double latitude = 0;
  double longitude = 0;
};

/// The point `text` names, in the forms geocachers type and copy: degrees
/// and decimal minutes after the hemisphere letters (`N 47° 22.500 E 008°
/// 32.400`, `N47 22.5 E8 32.4`), degrees, minutes and seconds (`N 47° 22'
/// 30" E 8° 32' 24"`), the letters after the numbers (`47.375N 8.54E`), or
/// signed decimal degrees (`47.375, 8.54`, `-33.8688 151.2093`). Latitude
/// comes first; the two halves are parted by a comma or a semicolon, by the
/// second half's letter, or by a blank between two numbers; a blank is a
/// space, a TAB or a no-break space, as a point copied from a web page holds
/// them (TypedBlankLength). Degree, minute and second marks (`°`, `º`, `'`,
/// `′`, `"`, `″`) are optional; letters are read in any case, and `O` stands
/// for east as in German. None for anything else: a number out of its range
/// (minutes and seconds of 60 and more, a latitude beyond 90, a longitude
/// beyond 180), a letter of the wrong half, a sign beside a letter,
/// fractions of degrees before minutes, a decimal comma.
std::optional<Coordinates> ParseCoordinates(std::string_view text);

/// The point of a waypoint's `lat` and `lon` attribute values: decimal
/// degrees, a sign allowed, in their ranges; none for anything else.
std::optional<Coordinates> CoordinatesOf(std::string_view latitude, std::string_view longitude);

/// The great-circle distance between `a` and `b` in kilometres, on a sphere
/// of the earth's mean radius (6371.0088 km).
double DistanceKm(const Coordinates& a, const Coordinates& b);

}  // namespace trailmark
