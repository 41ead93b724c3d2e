// `--receivers`: the line of each receiver, and the command over receivers
// mounted for the test (in namespaces of its own on Linux, as a drive
// letter under Wine).
#include "receiver_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_util.hpp"

#ifdef _WIN32
#include <winioctl.h>
#endif

namespace trailmark {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The expected texts use steps of 1000 and cut the decimals instead of rounding them: 1099 bytes
// stay "1.0 kB", and 999999 bytes stay "999.9 kB", never "1000.0 kB". The last row is the largest
// 64-bit value, 18446744073709551615, so no input lies beyond the rows.
TEST(ReceiverList, FreeSpace) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {1099, "1.0 kB"},
      {999999, "999.9 kB"},
      {1000000, "1.0 MB"},
      {7654321098, "7.6 GB"},
      {15931539456, "15.9 GB"},
      {2000398934016, "2.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "18.4 EB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(FreeSpaceText(row.bytes), row.text);
  }
}

TEST(ReceiverList, OneLinePerReceiver) {
  struct Row {
    const char* label;
    Receiver receiver;
    // Empty means unknown and prints "free space unknown"; 0 is a known amount and prints "0 bytes
    // free".
    std::optional<std::uint64_t> freeBytes;
    // The whole line with its closing newline, since the test compares it exactly.
    std::string line;
  };
  // What follows the free space depends on the model: the eTrex 10 row gets its limits, the GPSMAP
  // 66sr row only "reads GGZ", and the other rows end after the free space. An empty GPX folder
  // prints as ".", the root itself.
  const Row rows[] = {
      {"a model with limits",
       {"/media/anna/ETREX", false, "eTrex 10", "Garmin/GPX", "Garmin/GGZ", false, false, false},
       3400000000,
       "/media/anna/ETREX: eTrex 10; GPX to Garmin/GPX, GGZ to Garmin/GGZ; 3.4 GB free; shows up "
       "to 2000 geocaches, reads up to 500 GPX files, reads no GGZ\n"},
      {"a model that reads GGZ",
       {"/media/anna/GARMIN", false, "GPSMAP 66sr", "Garmin/GPX", "Garmin/GGZ", false, false,
        false},
       7654321098,
       "/media/anna/GARMIN: GPSMAP 66sr; GPX to Garmin/GPX, GGZ to Garmin/GGZ; 7.6 GB free; reads "
       "GGZ\n"},
      {"a model the table does not hold",
       {"E:\\", false, "Trailfinder 64", "Garmin/GPX", "Garmin/Geocaches", true, false, false},
       1000,
       "E:\\: Trailfinder 64; GPX to Garmin/GPX, GGZ to Garmin/Geocaches; 1.0 kB free\n"},
      {"a card",
       {"/media/anna/4A2F-1C3B", true, "", "GARMIN/GPX", "GARMIN/GGZ", false, false, false},
       15931539456,
       "/media/anna/4A2F-1C3B: Garmin card; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; 15.9 GB free\n"},
      {"no model named, GPX in the root, free space unknown",
       {"/run/media/anna/UNIT", false, "", "", "Garmin/GGZ", false, false, false},
       std::nullopt,
       "/run/media/anna/UNIT: model not named; GPX to ., GGZ to Garmin/GGZ; free space unknown\n"},
      {"texts from the medium do not act on the terminal",
       {"/media/anna/A\x1B[2J",
        false,
        "Trail\nfinder\xE2\x80\xAE",
        "Garmin/G\tPX",
        "Garmin/GGZ",
        false,
        {},
        {}},
       0,
       "/media/anna/A\\x1b[2J: Trail\\nfinder\\xe2\\x80\\xae; GPX to Garmin/G\\tPX, GGZ to "
       "Garmin/GGZ; 0 bytes free\n"},
  };
  const DisplayColumns display;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ReceiverLine(row.receiver, row.freeBytes, display), row.line);
  }
}

// A device file in the shape units write it, with a made-up model and
// obviously fake serial number and unlock code.
std::string DeviceXml(std::string_view model) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
         "<Device xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\">\r\n"
         "  <Model>\r\n    <Description>" +
         std::string(model) +
         "</Description>\r\n  </Model>\r\n  <Id>0000000000</Id>\r\n"
         "  <RegisteredUnlocks>\r\n    <Unlock>\r\n      <Id>0000000000</Id>\r\n"
         "      <UnlockCode>00000000000000000000000000</UnlockCode>\r\n"
         "    </Unlock>\r\n  </RegisteredUnlocks>\r\n  <MassStorageMode>\r\n"
         "    <DataType>\r\n      <Name>GPSData</Name>\r\n      <File>\r\n"
         "        <Location>\r\n          <Path>Garmin/GPX</Path>\r\n"
         "          <FileExtension>GPX</FileExtension>\r\n        </Location>\r\n"
         "        <TransferDirection>InputToUnit</TransferDirection>\r\n      </File>\r\n"
         "    </DataType>\r\n  </MassStorageMode>\r\n</Device>\r\n";
}

void MakeUnit(const fs::path& root, std::string_view garmin, std::string_view xml) {
  fs::create_directories(root / test::PathOf(garmin));
  // Without a device file the Garmin folder stands alone, which the tests expect to be listed as a
  // "Garmin card".
  if (!xml.empty()) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program runs. Binary mode keeps the \r\n of the text as it is on Windows too.
    std::ofstream(root / test::PathOf(garmin) / "GarminDevice.xml", std::ios::binary) << xml;
  }
}

#ifndef _WIN32

// Runs `trailmark --receivers` with `mounts` bind-mounted at their mount
// folders; none when the system gives no namespaces to mount them in.
std::optional<test::RunResult> ReceiversMounted(const std::vector<test::Mount>& mounts) {
  return test::RunWithMounts(mounts, {"--receivers"});
}

#endif

TEST(ReceiversCommand, ListsTheReceiversMountedForTheUser) {
  // The skip reports the test on Windows; the #ifndef must stay as well, because ReceiversMounted
  // is not compiled there.
  if (test::kWindows) GTEST_SKIP() << "mounts folders in Linux namespaces";
#ifndef _WIN32
  TempDir dir;
  MakeUnit(dir.path() / "unit", "Garmin", DeviceXml("Trailfinder 64"));
  MakeUnit(dir.path() / "card", "GARMIN", "");
  // The device file says Garmin/GPX but the folder on the medium is GARMIN; the expected line
  // shows the medium's spelling.
  MakeUnit(dir.path() / "watch", "GARMIN", DeviceXml("Wristlet 945"));
  // Two storages below one mount: each is expected as a line of its own, the one with a device
  // file as a unit and the other as a card.
  MakeUnit(dir.path() / "mtp" / "Internal Storage", "Garmin", DeviceXml("Trailfinder 66"));
  MakeUnit(dir.path() / "mtp" / "SD Card", "Garmin", "");
  // A medium with no Garmin folder, which must not appear in the list.
  fs::create_directories(dir.path() / "stick" / "Photos");
  const auto result = ReceiversMounted({
      {"/media/root/TRAILFINDER", dir.path() / "unit"},
      {"/media/root/4A2F-1C3B", dir.path() / "card"},
      {"/media/root/STICK", dir.path() / "stick"},
      {"/run/media/root/WRISTLET", dir.path() / "watch"},
      {"/run/user/0/gvfs/mtp:host=Made_Up_Vendor_Trailfinder_66_0000C0FFEE00", dir.path() / "mtp"},
  });
  if (!result) GTEST_SKIP() << "the system gives no user and mount namespaces to mount folders in";
  // The amount of free space depends on the machine, so SPACE stands in for it. The lines are
  // expected in the order of their paths, 4A2F-1C3B before TRAILFINDER, although the mounts are
  // given otherwise.
  EXPECT_EQ(test::WithoutFreeSpace(result->out),
            "/media/root/4A2F-1C3B: Garmin card; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; SPACE "
            "free\n"
            "/media/root/TRAILFINDER: Trailfinder 64; GPX to Garmin/GPX, GGZ to Garmin/GGZ; SPACE "
            "free\n"
            "/run/media/root/WRISTLET: Wristlet 945; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; SPACE "
            "free\n"
            "/run/user/0/gvfs/mtp:host=\u2026/Internal Storage: Trailfinder 66; GPX to Garmin/GPX, "
            "GGZ to Garmin/GGZ; SPACE free\n"
            "/run/user/0/gvfs/mtp:host=\u2026/SD Card: Garmin card; GPX to Garmin/GPX, GGZ to "
            "Garmin/GGZ; SPACE free\n");
  EXPECT_EQ(result->err, "");
  EXPECT_EQ(result->status, 0);
  // The serial numbers, the unit's and its USB one in the name of its MTP
  // mount, and the unlock code stay on the unit.
  EXPECT_EQ(result->out.find("0000000000"), std::string::npos);
  // A search of its own, as the name of the MTP mount holds no run of ten zeros for the search
  // above to find.
  EXPECT_EQ(result->out.find("C0FFEE"), std::string::npos);
#endif
}

TEST(ReceiversCommand, NoneMountedIsNoFailure) {
  if (test::kWindows) GTEST_SKIP() << "mounts folders in Linux namespaces";
#ifndef _WIN32
  const auto result = ReceiversMounted({});
  if (!result) GTEST_SKIP() << "the system gives no user and mount namespaces to mount folders in";
  // Having nothing to list is an answer on standard output with status 0, unlike a run with
  // --receiver, which needs a receiver and ends with status 15.
  EXPECT_EQ(result->out, "no receiver or Garmin card is mounted\n");
  EXPECT_EQ(result->err, "");
  EXPECT_EQ(result->status, 0);
#endif
}

// A device file that is a pipe nobody writes to is one that cannot be
// read: the list goes on past it at once, rather than waiting for a writer.
TEST(ReceiversCommand, AReceiverThatCannotBeUsedEndsTheListWithItsStatus) {
  if (test::kWindows) GTEST_SKIP() << "mounts folders in Linux namespaces";
#ifndef _WIN32
  TempDir dir;
  MakeUnit(dir.path() / "unit", "Garmin", DeviceXml("Trailfinder 64"));
  const std::string broken = DeviceXml("Trailfinder 20");
  MakeUnit(dir.path() / "broken", "Garmin", broken.substr(0, broken.find("</UnlockCode>") + 13));
  MakeUnit(dir.path() / "escape", "Garmin", "");
  // The link leads from the receiver to the root of the file system, so its GGZ folder lies
  // outside it.
  fs::create_directory_symlink("/", dir.path() / "escape" / "Garmin" / "GGZ");
  MakeUnit(dir.path() / "pipe", "Garmin", "");
  // Made by the shell, as the web build's C library makes no named pipe.
  const fs::path device = dir.path() / "pipe" / "Garmin" / "GarminDevice.xml";
  // The test stops if this fails: without the pipe the folder would hold no device file and count
  // as a card.
  ASSERT_EQ(std::system(("mkfifo " + test::ShellQuoted(device.string())).c_str()), 0);
  const auto result = ReceiversMounted({
      {"/media/root/BROKEN", dir.path() / "broken"},
      {"/media/root/ESCAPE", dir.path() / "escape"},
      {"/media/root/PIPE", dir.path() / "pipe"},
      {"/media/root/UNIT", dir.path() / "unit"},
  });
  if (!result) GTEST_SKIP() << "the system gives no user and mount namespaces to mount folders in";
  // UNIT comes after the three receivers that fail, so its line shows that the list goes on to the
  // end.
  EXPECT_EQ(test::WithoutFreeSpace(result->out),
            "/media/root/UNIT: Trailfinder 64; GPX to Garmin/GPX, GGZ to Garmin/GGZ; SPACE free\n");
  EXPECT_EQ(result->err,
            "Error reading device file: /media/root/BROKEN/Garmin/GarminDevice.xml\n"
            "Parse error at line 10:\n"
            "no element found\n"
            "Error using receiver: /media/root/ESCAPE\n"
            "Its GGZ folder leads out of it: Garmin/GGZ\n"
            "Error reading device file: /media/root/PIPE/Garmin/GarminDevice.xml\n"
            "It is a link or no regular file, which is not read.\n");
  EXPECT_EQ(result->status, 16);
  // The cut-off file still holds the serial number and the unlock code, so this checks that the
  // parse error quotes neither.
  EXPECT_EQ(result->err.find("0000000000"), std::string::npos);
#endif
}

#ifdef _WIN32

// The request winecfg sends to Wine's mount manager to define a drive
// letter (struct mountmgr_unix_drive of Wine's ddk/mountmgr.h), the Unix
// folder following it.
struct WineUnixDrive {
  // Size in bytes of the whole request, the folder's text included. Wine reads the fields by
  // position, so their order and widths must stay.
  ULONG size;
  ULONG type;
  ULONG fsType;
  DWORD serial;
  ULONGLONG unixDevice;
  WCHAR letter;
  // This offset and the two below count bytes from the start of the struct; Define sets only this
  // one and leaves the others 0.
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};
constexpr DWORD kDefineUnixDrive =
    CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// A removable drive that Wine maps to `folder` for the lifetime of the
// object, on the first letter from R: on that names no drive.
class WineDrive {
 public:
  // Each failure returns early and leaves letter_ empty, so callers must ask Root() before they
  // use the drive.
  explicit WineDrive(const fs::path& folder) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    // Looked up at run time, because only Wine's kernel32.dll has this function.
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return;
    char* name = unixName(folder.wstring().c_str());
    if (name == nullptr) return;
    // Copied before the next line frees the buffer, which Wine allocated on the process heap.
    const std::string unixFolder = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    for (wchar_t letter = L'R'; letter <= L'Y'; ++letter) {
      const wchar_t root[] = {letter, L':', L'\\', L'\0'};
      if (::GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
      // The letter is stored only once it is defined, so the destructor never removes a drive that
      // this object did not make. Only the first unused letter is tried.
      if (Define(letter, unixFolder)) letter_ = letter;
      return;
    }
  }
  ~WineDrive() {
    if (letter_) Define(*letter_, {});
  }
  // A copy would remove the same letter a second time, or while the other object still uses it.
  WineDrive(const WineDrive&) = delete;
  WineDrive& operator=(const WineDrive&) = delete;

  /// The drive's root, `R:\`; none when no letter could be defined.
  std::optional<std::string> Root() const {
    if (!letter_) return std::nullopt;
    return std::string{static_cast<char>(*letter_), ':', '\\'};
  }

 private:
  // Maps `letter` to `unixFolder`, or removes it for an empty folder.
  static bool Define(wchar_t letter, const std::string& unixFolder) {
    HANDLE manager =
        ::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return false;
    // Room for the struct, the folder and a closing zero byte, which the fill supplies: a folder
    // of 6 bytes makes 32 + 6 + 1 = 39.
    std::vector<char> request(sizeof(WineUnixDrive) + unixFolder.size() + 1, '\0');
    WineUnixDrive drive{};
    drive.size = static_cast<ULONG>(request.size());
    // The request takes the letter in lower case: R becomes r.
    drive.letter = static_cast<WCHAR>(letter - L'A' + L'a');
    // For an empty folder the type and the offset stay 0, which makes the request a removal.
    if (!unixFolder.empty()) {
      drive.type = DRIVE_REMOVABLE;
      drive.mountPointOffset = sizeof(WineUnixDrive);
      std::copy(unixFolder.begin(), unixFolder.end(), request.begin() + sizeof(WineUnixDrive));
    }
    std::memcpy(request.data(), &drive, sizeof drive);
    DWORD returned = 0;
    const bool done =
        ::DeviceIoControl(manager, kDefineUnixDrive, request.data(),
                          static_cast<DWORD>(request.size()), nullptr, 0, &returned, nullptr) != 0;
    ::CloseHandle(manager);
    return done;
  }

  std::optional<wchar_t> letter_;
};

#endif

TEST(ReceiversCommand, FindsAReceiverOnADriveLetterUnderWine) {
  if (!test::UnderWine()) GTEST_SKIP() << "defines a drive letter through Wine's mount manager";
#ifdef _WIN32
  TempDir dir;
  MakeUnit(dir.path() / "Internal Storage", "Garmin", DeviceXml("Trailfinder 66"));
  MakeUnit(dir.path() / "SD Card", "GARMIN", "");
  // Declared after dir, so it is destroyed first: the letter goes before the folder it maps to is
  // deleted.
  const WineDrive drive(dir.path());
  if (!drive.Root()) GTEST_SKIP() << "Wine's mount manager defines no drive letter here";
  const auto result = test::Run({"--receivers"});
  const std::string out = test::WithoutFreeSpace(result.out);
  const std::string root = *drive.Root();
  // Each line is searched for instead of comparing the whole output, since this run is not
  // confined to mounts of its own and may list other receivers.
  for (const std::string& line :
       {root + "Internal Storage: Trailfinder 66; GPX to Garmin/GPX, GGZ to Garmin/GGZ; SPACE "
               "free\n",
        root + "SD Card: Garmin card; GPX to GARMIN/GPX, GGZ to GARMIN/GGZ; SPACE free\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  EXPECT_EQ(result.out.find("0000000000"), std::string::npos);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
#endif
}

}  // namespace
}  // namespace trailmark
