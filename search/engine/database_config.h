// What config.ini says about the dictionary's database files, and how a data disc is found and
// recognised. Everything here reads outside input (an ini file, a disc), so every field is
// bounded before it is used.
#ifndef ETOVASK_SEARCH_ENGINE_DATABASE_CONFIG_H_
#define ETOVASK_SEARCH_ENGINE_DATABASE_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One configured database, in the order of its "DATABASE%d" section.
struct DatabaseConfig {
  std::u16string file_name;       // FILENAME + ".vdb"; empty when FILENAME was refused
  std::u16string transform_name;  // name of the variant-character table in the same file
  int32_t on_hard_disk = 0;       // 1: beside config.ini; 0: in the root of data disc `disc_number`
  int32_t disc_number = 0;
};

// A config.ini may name at most this many databases; larger counts are cut to it.
inline constexpr int kMaxDatabases = 64;
// Room of the DatabaseConfig text fields, terminator included.
inline constexpr size_t kFileNameRoom = 256;
inline constexpr size_t kTransformNameRoom = 128;

struct EngineConfig {
  std::u16string template_folder;  // "Template/" beside config.ini
  std::vector<DatabaseConfig> databases;
};

// Reads config.ini (a missing file gives the defaults: one database ".vdb" on a data disc).
// A FILENAME holding "/", "\" or "..", or too long for its room, gives an empty file name,
// which never opens.
EngineConfig ReadEngineConfig(const std::string& config_path);

// The folders that count as optical drives, in drive order: ETOVASK_DISC_ROOTS (colon-separated)
// when set, else the mount points of optical drives in the mount table.
std::vector<std::string> DiscRoots();
// Where the mount table comes from: /proc/self/mountinfo unless replaced. Returns the source it
// replaces; an empty function restores the default. For tests.
using MountInfoSource = std::function<std::string()>;
MountInfoSource SetMountInfoSource(MountInfoSource source);
// The mount points of optical drives (iso9660, udf, /dev/sr*, /dev/cdrom) in a mountinfo text.
std::vector<std::string> OpticalMountPoints(std::string_view mountinfo);
// The first drive's root, ending in "/", or "" when there is none.
std::string FindCdRoot();
// The entry of `folder` whose name equals `name` ignoring ASCII case, as a full path; "" if none.
std::string FindFileNoCase(const std::string& folder, std::string_view name);

// The contents of a Disk.id file names disc `wanted`: byte-order mark, then five UTF-16LE
// comma-separated fields. Bounded: never reads outside [data, data + size).
bool ParseDiskId(const uint8_t* data, size_t size, int wanted);

// Which Disk.id file identified a disc: one inserted disc differs from another in these even
// when both name the same disc number.
struct DiscStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const DiscStamp&) const = default;
};

// A data disc found in a drive: the drive's root, ending in "/", and its Disk.id's stamp.
struct DiscLocation {
  std::string root;
  DiscStamp stamp;
};

// Finds the first drive whose Disk.id names disc `disc`. Every drive is examined, so an
// unrelated disc or image mounted first does not hide the data disc. False when none holds it.
bool FindDisc(int disc, DiscLocation* found);
// Some drive holds a data disc whose Disk.id names `disc`.
bool CheckDiscId(int disc);
// The file `name` (found ignoring case) on the drive that holds disc `disc` now, or "".
std::string FindDiscFile(int disc, std::string_view name);

#endif  // ETOVASK_SEARCH_ENGINE_DATABASE_CONFIG_H_
