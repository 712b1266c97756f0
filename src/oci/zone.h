// Time zones of the system's zone database, loaded by name for the connection string's "loc".
// A name is only ever looked up inside the zone database directory: absolute paths, "..",
// empty components and characters that no zone name has are refused before any file is
// opened. A Zone is immutable once loaded and safe to share between threads.
#ifndef OCI_ZONE_H_
#define OCI_ZONE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace oci {

class Zone {
 public:
  // UTC: no offset ever.
  static std::shared_ptr<const Zone> UTC();
  // The zone `name` of the zone database. "" and "UTC" give UTC; "Local" gives the zone of
  // the TZ environment variable (itself a zone name) or of /etc/localtime, UTC when neither
  // can be read. Errors: "time: invalid location name" for a name no zone can have,
  // "unknown time zone NAME" when the database has no such zone.
  static base::Result<std::shared_ptr<const Zone>> Load(std::string_view name);

  // The POSIX TZ rule that a zone file gives for times after its last transition.
  struct Rule;

  // Like Load, but looks only in the zone database at `dir` (tests, unusual systems).
  static base::Result<std::shared_ptr<const Zone>> LoadFromDirectory(const std::string& dir,
                                                                     std::string_view name);

  const std::string& name() const { return name_; }
  // Seconds east of UTC in effect at `unix_seconds` (UTC).
  int32_t OffsetAt(int64_t unix_seconds) const;
  // Seconds east of UTC for a wall-clock time in this zone (the earlier reading of an
  // ambiguous time; a time in a gap is read with the offset before the gap).
  int32_t OffsetForLocal(int64_t local_seconds) const;

  // A zone with these transitions (tests and the loader). `offsets[i]` is the offset of the
  // period starting at `transitions[i]`; `initial` applies before the first.
  Zone(std::string name, int32_t initial, std::vector<int64_t> transitions,
       std::vector<int32_t> offsets, std::string footer);

 private:
  std::string name_;
  int32_t initial_;
  std::vector<int64_t> transitions_;
  std::vector<int32_t> offsets_;
  std::shared_ptr<const Rule> rule_;
};

// True when `name` has the form of a zone name: relative, components of letters, digits and
// "-", "_", "+", "." that are not "." or "..", at most 255 bytes.
bool IsValidZoneName(std::string_view name);

// Parses the contents of a TZif file (versions 1 to 4) into a zone named `name`.
base::Result<std::shared_ptr<const Zone>> ParseTZif(std::string name, std::string_view data);

}  // namespace oci

#endif  // OCI_ZONE_H_
