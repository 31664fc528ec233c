// Read-only access to a history file that the service may be writing meanwhile.
//
//   auto reader = storage::Reader::Open("/var/lib/velandra/historial/history.sqlite3");
//   if (!reader) return reader.error();
//   auto ifaces = (*reader)->Interfaces();
//   auto buckets = (*reader)->Buckets(ifaces->front().ID, 1800, from, to);
//
// Nothing is ever created, migrated, written or checkpointed, and the
// service's lock file is left alone: the service goes on committing while a
// report is read. Everything read through one Reader comes from one read
// transaction, so from one state of the history.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/db.h"
#include "storage/records.h"
#include "traffic/bucket.h"

namespace velandra::storage {

class Reader {
 public:
  // Opens the file at `path` read-only and refuses it as the service would
  // (a damaged file, a foreign one, a newer schema), with the service's texts.
  // The service's quick check reads every page of the file, which a report
  // cannot afford: it runs only once a read has met damage, to name it.
  // A missing file fails with ENOENT and an unreadable one with EACCES as the
  // system error, so callers can say what to do about it; anything but a
  // regular file is refused as the service refuses it.
  //
  // A history in WAL mode is read through its log's shared-memory index,
  // which a reader cannot create on read-only media (a read-only mount, a
  // copy in a directory it may not write): such an opening fails with
  // kErrUnavailable. Access::Immutable then reads the file as it lies on
  // disk, and is right only when the caller knows that no process writes it.
  enum class Access { Shared, Immutable };
  static base::Result<std::unique_ptr<Reader>> Open(const std::string& path,
                                                    Access access = Access::Shared);

  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Every registered interface, in byte order of the names. A last_seen
  // beyond the range of base::Time (a damaged or crafted file) reads as its
  // nearest end.
  base::Result<std::vector<Iface>> Interfaces();

  // The buckets of interface `id` at `level` whose start, in Unix seconds,
  // lies in [from, to), in ascending order.
  base::Result<std::vector<traffic::Bucket>> Buckets(int64_t id, int64_t level, int64_t from,
                                                     int64_t to);

  // The end of the newest stored sample of any interface (a service that
  // records stores one every sampling period); none in a history without samples.
  base::Result<std::optional<base::Time>> NewestSample();

  // Interface id to the step in which it was first seen and registered;
  // whole seconds, UTC.
  base::Result<std::map<int64_t, base::Time>> FirstSeen();

 private:
  Reader(std::unique_ptr<Db> db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}
  base::Status begin();
  // `err` from a read that met a damaged or foreign file becomes the
  // service's refusal of that file; any other error stays as it is.
  base::Error refusal(base::Error err);

  std::unique_ptr<Db> db_;
  std::string path_;
  // A file without any table yet: a store the service has not filled.
  bool empty_ = false;
  std::optional<Stmt> buckets_;
};

}  // namespace velandra::storage
