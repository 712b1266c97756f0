/*
 * Keeps the registry as 1024 shards, each a map from address to owning pointer behind its own
 * mutex. RegisterHandle, FindHandle and DestroyHandle touch one shard, while the walks over the
 * whole registry lock the shards in turn and so do not see it at a single instant. FindHandle
 * returns a plain pointer after releasing the lock, so the caller must see that no other thread
 * destroys that handle while it is in use. Misuse notes have a counter and a mutex of their own.
 */
#include "tools/oracle_standin/handles.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <unordered_map>

#include "tools/oracle_standin/oci_constants.h"

namespace oracle_standin {
namespace {

// Many shards, so the few handles each connection uses rarely share one.
constexpr size_t kShards = 1024;

struct Shard {
  base::Mutex mu;
  std::unordered_map<const void*, std::unique_ptr<Handle>> handles GUARDED_BY(mu);
};

// The array is built once even when threads race here, and is not deleted, so handles still
// registered at exit do not run their destructors.
Shard* Shards() {
  static Shard* shards = new Shard[kShards];
  return shards;
}

Shard& ShardOf(const void* p) {
  // The multiplication spreads aligned addresses, and the shift keeps the top 10 bits, an index
  // from 0 to 1023: address 16 goes to shard 909 and 32 to shard 795. A change of kShards must
  // change the shift too.
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
  return Shards()[h >> 54];
}

std::atomic<int> misuse_count{0};
std::atomic<int> break_count{0};
base::Mutex misuse_mu;
// An object, not a pointer to a heap copy: the library may be unloaded, and its destructor
// then frees the text.
std::string last_misuse GUARDED_BY(misuse_mu);

// Binds, defines and parameter descriptors go with their statement, so leak counts leave them out.
// Orphaned handles still count.
bool CallerOwned(const Handle& h) {
  return h.type != kHtypeBind && h.type != kHtypeDefine && h.type != kDtypeParam &&
         !h.library_owned;
}

}  // namespace

void ErrorRecords::Set(const OraError& e) {
  base::MutexLock lock(&mu_);
  records_.assign(1, e);
}

void ErrorRecords::Clear() {
  base::MutexLock lock(&mu_);
  records_.clear();
}

std::optional<OraError> ErrorRecords::Get(uint32_t recordno) const {
  base::MutexLock lock(&mu_);
  // Zero must be turned away before the subtraction, which would wrap around.
  if (recordno == 0 || recordno > records_.size()) return std::nullopt;
  return records_[recordno - 1];
}

// The copy made under the lock keeps the connection alive for the caller even if set_connection
// replaces it a moment later.
std::shared_ptr<Connection> ServerHandle::connection() const {
  base::MutexLock lock(&mu_);
  return conn_;
}

void ServerHandle::set_connection(std::shared_ptr<Connection> c) {
  base::MutexLock lock(&mu_);
  conn_ = std::move(c);
}

bool SessionHandle::BegunOn(const Connection* current) const {
  // A weak pointer to a destroyed connection yields null, so a new connection that reuses the old
  // address is not mistaken for it.
  auto c = conn.lock();
  return c && c.get() == current && c->logged_in();
}

Handle* RegisterHandle(std::unique_ptr<Handle> h) {
  Handle* raw = h.get();
  Shard& s = ShardOf(raw);
  base::MutexLock lock(&s.mu);
  s.handles.emplace(raw, std::move(h));
  return raw;
}

// The pointer is only hashed and compared until it is found, so null or an already destroyed
// handle is a no-op. When two threads race, one takes ownership and the other returns.
void DestroyHandle(Handle* h) {
  std::unique_ptr<Handle> owned;
  {
    Shard& s = ShardOf(h);
    base::MutexLock lock(&s.mu);
    auto it = s.handles.find(h);
    if (it == s.handles.end()) return;
    owned = std::move(it->second);
    s.handles.erase(it);
  }
  // Destroyed outside the shard lock: a server handle's destructor talks to the database.
}

// Reads the statement's lists, so `stmt` must be live. It does not remove the statement from a
// service context's cache; the caller must do that, as ClearStatementCache does after its loop.
void DestroyStatement(StmtHandle* stmt) {
  for (auto* b : stmt->binds) DestroyHandle(b);
  for (auto* d : stmt->defines) DestroyHandle(d);
  for (auto* p : stmt->params) DestroyHandle(p);
  stmt->binds.clear();
  stmt->defines.clear();
  stmt->params.clear();
  DestroyHandle(stmt);
}

void ClearStatementCache(SvcCtxHandle* svc) {
  for (StmtHandle* s : svc->cache) DestroyStatement(s);
  svc->cache.clear();
}

Handle* FindHandle(const void* p, uint32_t type, const char* call) {
  if (!p) {
    RecordMisuse(std::string(call) + ": NULL handle");
    return nullptr;
  }
  Handle* h = nullptr;
  {
    Shard& s = ShardOf(p);
    base::MutexLock lock(&s.mu);
    auto it = s.handles.find(p);
    if (it != s.handles.end()) h = it->second.get();
  }
  // The address is formatted only for failures. They are told apart in a fixed order, so an orphan
  // of the wrong type is reported as the wrong type.
  if (h && (type == 0 || h->type == type) && !h->orphaned) return h;
  char addr[32];
  std::snprintf(addr, sizeof(addr), "%p", p);
  if (!h) {
    RecordMisuse(std::string(call) + ": " + addr + " is not a live handle (freed or foreign)");
    return nullptr;
  }
  if (type != 0 && h->type != type) {
    RecordMisuse(std::string(call) + ": " + addr + " is a " + HandleTypeName(h->type) +
                 " handle, not a " + HandleTypeName(type) + " handle");
    return nullptr;
  }
  if (h->orphaned) {
    RecordMisuse(std::string(call) + ": " + addr + " outlived its environment");
    return nullptr;
  }
  return h;
}

void DestroyOrphans() {
  // Collects the handles so that their destructors run on return, when no shard lock is held.
  std::vector<std::unique_ptr<Handle>> doomed;
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = Shards()[i];
    base::MutexLock lock(&s.mu);
    for (auto it = s.handles.begin(); it != s.handles.end();) {
      if (it->second->orphaned) {
        doomed.push_back(std::move(it->second));
        it = s.handles.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// The list includes binds, defines and cached statements. Destroying a statement with
// DestroyStatement therefore leaves stale pointers to its parts in a list taken earlier.
std::vector<Handle*> ChildrenOf(const EnvHandle* env) {
  std::vector<Handle*> out;
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = Shards()[i];
    base::MutexLock lock(&s.mu);
    for (auto& [p, h] : s.handles) {
      if (h->env == env) out.push_back(h.get());
    }
  }
  return out;
}

// The count rises before the text changes, so a concurrent reader may see the new count with the
// previous text.
void RecordMisuse(const std::string& what) {
  misuse_count.fetch_add(1);
  {
    base::MutexLock lock(&misuse_mu);
    last_misuse = what;
  }
  std::fprintf(stderr, "oracle-standin: misuse: %s\n", what.c_str());
}

// Lines come in shard and hash order, not in the order the statements were released.
std::string CachedStatementTexts() {
  std::string out;
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = Shards()[i];
    base::MutexLock lock(&s.mu);
    for (auto& [p, h] : s.handles) {
      if (h->type == kHtypeStmt && h->library_owned) {
        out += static_cast<const StmtHandle&>(*h).text + "\n";
      }
    }
  }
  return out;
}

int LiveHandleCount() {
  int n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = Shards()[i];
    base::MutexLock lock(&s.mu);
    for (auto& [p, h] : s.handles) {
      if (CallerOwned(*h)) ++n;
    }
  }
  return n;
}

std::string LiveHandleReport() {
  // The map sorts by type name, so two error handles and one environment give "1 environment, 2
  // error". No handles give an empty string.
  std::map<std::string, int> counts;
  for (size_t i = 0; i < kShards; ++i) {
    Shard& s = Shards()[i];
    base::MutexLock lock(&s.mu);
    for (auto& [p, h] : s.handles) {
      if (CallerOwned(*h)) ++counts[HandleTypeName(h->type)];
    }
  }
  std::string out;
  for (const auto& [name, n] : counts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + name;
  }
  return out;
}

int MisuseCount() { return misuse_count.load(); }
void CountBreak() { break_count.fetch_add(1); }
int BreakCount() { return break_count.load(); }

std::string LastMisuse() {
  base::MutexLock lock(&misuse_mu);
  return last_misuse;
}

// Leaves the break count as it is.
void ResetMisuse() {
  misuse_count = 0;
  base::MutexLock lock(&misuse_mu);
  last_misuse.clear();
}

const char* HandleTypeName(uint32_t type) {
  switch (type) {
    case kHtypeEnv:
      return "environment";
    case kHtypeError:
      return "error";
    case kHtypeSvcCtx:
      return "service context";
    case kHtypeStmt:
      return "statement";
    case kHtypeBind:
      return "bind";
    case kHtypeDefine:
      return "define";
    case kHtypeDescribe:
      return "describe";
    case kHtypeServer:
      return "server";
    case kHtypeSession:
      return "session";
    case kHtypeTrans:
      return "transaction";
    case kDtypeParam:
      return "parameter descriptor";
    case kDtypeRowid:
      return "rowid descriptor";
    case kDtypeTimestamp:
      return "timestamp descriptor";
    default:
      return "unknown";
  }
}

}  // namespace oracle_standin
