// The serial numbers that the names of mounted devices carry, kept out of
// every text the program shows. The lowest module: it includes nothing of
// the program's, so that status, which writes every message, can write
// through it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace trailmark {

/// `text` as every message and listing of the program shows it: the name
/// GNOME gives the mount folder of an MTP device, `mtp:host=` and the
/// device's USB vendor, model and serial number, keeps `mtp:host=` and
/// shows `…` for the rest, up to the next `/`, `\`, blank, control
/// character or the end of the text (a `:`, `,` or `;` before it kept), so
/// that the serial number appears nowhere. Everything else stays as it is.
std::string WithoutDeviceSerials(std::string_view text);

/// Writes `text` to `stream` as WithoutDeviceSerials shows it, in pieces,
/// allocating nothing (Fatal writes so when memory has run out); false when
/// a piece could not be written whole. Does not flush.
bool WriteWithoutDeviceSerials(std::FILE* stream, std::string_view text);

}  // namespace trailmark
