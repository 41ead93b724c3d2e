// The texts every message and listing is written as: the name GNOME gives
// an MTP device's mount folder shown without the device's serial number.
#include "device_serials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace trailmark {
namespace {

// Each row's text goes through WithoutDeviceSerials and must come back exactly as shown, so the
// text around a mount name is checked as strictly as the name itself.
TEST(DeviceSerials, MessagesShowNoMtpSerialNumber) {
  struct Row {
    const char* label;
    // A view suffices here, as the rows hold string literals, which outlive the test.
    std::string_view text;
    std::string_view shown;
  };
  // The rows fix where a name ends: at a slash, backslash, colon, blank, tab or the end of the
  // text. A comma does not end it, so `X_Y_123,1` becomes a single ellipsis. An empty name gets no
  // ellipsis, and `mtp:hostname=` does not count as `mtp:host=`.
  const Row rows[] = {
      {"a path below the mount",
       "Error using receiver: "
       "/run/user/1000/gvfs/mtp:host=Garmin_GPSMAP_66sr_0000c0ffee00/Internal Storage\n",
       "Error using receiver: /run/user/1000/gvfs/mtp:host=\u2026/Internal Storage\n"},
      {"the mount folder ending a clause",
       "/run/user/1000/gvfs/mtp:host=Garmin_0000c0ffee00: Garmin card; GPX to Garmin/GPX\n",
       "/run/user/1000/gvfs/mtp:host=\u2026: Garmin card; GPX to Garmin/GPX\n"},
      {"a member of an archive on it", "mtp:host=X_Y_123,1/a.zip, member b.gpx",
       "mtp:host=\u2026/a.zip, member b.gpx"},
      {"at the end", "Replaced on the receiver: mtp:host=X_123",
       "Replaced on the receiver: mtp:host=\u2026"},
      {"before a blank", "in mtp:host=X_123 and mtp:host=Y_456\tthere",
       "in mtp:host=\u2026 and mtp:host=\u2026\tthere"},
      {"a Windows path", "C:\\mtp:host=X_123\\GPX", "C:\\mtp:host=\u2026\\GPX"},
      {"nothing after it", "mtp:host=/x mtp:host=", "mtp:host=/x mtp:host="},
      {"other mounts", "/run/user/1000/gvfs/smb-share:server=nas/x, mtp:hostname=1",
       "/run/user/1000/gvfs/smb-share:server=nas/x, mtp:hostname=1"},
  };
  for (const Row& row : rows) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the label tells which rows failed.
    SCOPED_TRACE(row.label);
    EXPECT_EQ(WithoutDeviceSerials(row.text), row.shown);
  }
}

}  // namespace
}  // namespace trailmark
