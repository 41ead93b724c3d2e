// What Garmin publishes of the limits of its model families: how many GPX
// files and geocaches a unit reads, and whether it reads GGZ files.
#pragma once

#include <optional>
#include <string_view>

namespace trailmark {

/// What Garmin publishes of a model family's limits.
struct ModelLimits {
  /// The most GPX files the unit reads from its GPX folder; none where the
  /// sources give no number.
  std::optional<unsigned> gpxFiles;
  /// The most geocaches the unit shows; none where the sources give no
  /// number.
  std::optional<unsigned> geocaches;
  /// True when the unit reads GGZ files.
  bool readsGgz = false;
};

/// The limits of the model family `model` belongs to (a `Model/Description`
/// as units write it: `eTrex 20`, `GPSMAP 66sr`, `Oregon 750t`), names and
/// suffix letters matched without regard to case; none for a model the
/// table does not hold, for which nothing is guessed.
std::optional<ModelLimits> LimitsOf(std::string_view model);

}  // namespace trailmark
