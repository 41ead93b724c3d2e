// The receiver listing of `--receivers`: one line per receiver and memory
// card mounted now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display.hpp"
#include "receiver.hpp"

namespace trailmark {

/// `bytes` as the listing writes free space: below 1000 as bytes, else in
/// kB, MB, GB, TB, PB or EB (powers of 1000) with one decimal, rounded
/// down, so that no more is claimed than is free ("7.6 GB").
std::string FreeSpaceText(std::uint64_t bytes);

/// The line `--receivers` writes for `receiver`, ending in LF: its root, its
/// model ("Garmin card" for a card, "model not named" for a device file
/// without one), the folders GPX and GGZ files go to (`.` for the root),
/// the free space `freeBytes` ("free space unknown" without) and, for a
/// model the limits table holds, its limits. The root, the model and the
/// folders are written Printable, since they come from the medium.
std::string ReceiverLine(const Receiver& receiver, std::optional<std::uint64_t> freeBytes,
                         const DisplayColumns& display);

/// `trailmark --receivers`: writes ReceiverLine for each receiver that
/// FindReceivers finds in `folders` (platform::MediaFolders() for the ones
/// mounted now), or "no receiver or Garmin card is mounted\n" when there is
/// none, which is no failure. When some receiver cannot be used, ends the
/// run after the list with the messages of all of them (each line
/// Printable) and the status of the first, 16; returns 0 otherwise.
int ListReceivers(const std::vector<std::string>& folders);

}  // namespace trailmark
