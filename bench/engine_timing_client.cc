// A client library that forwards every entry point the "oci8" driver resolves to the library
// named by ENGINE_BENCH_REAL_CLIENT, and adds up the time spent inside those calls over all
// threads. The NewUser benchmarks load it in place of the client library so that
// they can take the client's time out of the engine's and the server's.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Over every thread: a server makes the client calls of a host's call on threads of its own.
std::atomic<uint64_t> g_client_ns{0};
// Counted separately from the nanoseconds, and engine_bench_client_time reads the two one after
// the other. They form a matching pair only if no client call ends between those reads, as when
// the caller samples while the client is idle.
std::atomic<uint64_t> g_client_calls{0};

// Finds `name` in the real client library, which the first call opens. It never returns null: a
// missing library or symbol aborts the process, since a shim would have nothing to forward to.
void* Real(const char* name) {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait for it. The handle is never closed, so the function pointers that the shims keep
  // stay valid.
  static void* lib = [] {
    const char* path = std::getenv("ENGINE_BENCH_REAL_CLIENT");
    // RTLD_LOCAL keeps the real library's symbols out of the global scope, where they would share
    // their names with the shims below. RTLD_NOW resolves its undefined functions at load, so that
    // work does not fall into a timed call.
    void* h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (h == nullptr) {
      std::fprintf(stderr, "engine timing client: cannot load ENGINE_BENCH_REAL_CLIENT: %s\n",
                   path ? dlerror() : "not set");
      std::abort();
    }
    return h;
  }();
  void* fn = dlsym(lib, name);
  // This shows up at the first call of the entry point concerned, not at load, because each shim
  // looks up its own function when first used.
  if (fn == nullptr) {
    std::fprintf(stderr, "engine timing client: %s missing\n", name);
    std::abort();
  }
  return fn;
}

// Measures from its construction to the end of the enclosing scope. Threads inside the client at
// the same time each add their full time, so two overlapping calls of 5 ms add 10 ms, and the sum
// can exceed the elapsed time.
struct Timed {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~Timed() {
    const auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    // Relaxed order is enough: the additions are atomic, so none is lost, and no other data is
    // published through these counters.
    g_client_ns.fetch_add(ns, std::memory_order_relaxed);
    g_client_calls.fetch_add(1, std::memory_order_relaxed);
  }
};

}  // namespace

// C linkage keeps the plain name that dlsym looks for, and default visibility exports it even if
// the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))
// Defines one forwarding function. `real` is set before `timed` is constructed, so the lookup on
// the first call is not counted as client time. For OCIPing, #name becomes "OCIPing" and the body
// returns real(svc, e, mode); `timed` is destroyed after that call has returned. The same return
// statement serves a void function, as C++ allows returning a void expression there.
#define SHIM(ret, name, params, args)                                 \
  EXPORT ret name params {                                            \
    static auto* real = reinterpret_cast<ret(*) params>(Real(#name)); \
    Timed timed;                                                      \
    return real args;                                                 \
  }

using AllocFn = void* (*)(void*, size_t);
using ReallocFn = void* (*)(void*, void*, size_t);
using FreeFn = void (*)(void*, void*);

// Parameters and arguments are each wrapped in parentheses so that their commas do not split the
// macro's arguments. The cast in SHIM checks nothing against the real library: types, widths and
// order here must match its C interface, and the second list must repeat the first in the same
// order. An entry point that the driver resolves needs a line of its own here.
SHIM(int32_t, OCIEnvNlsCreate,
     (void** envhpp, uint32_t mode, void* ctxp, AllocFn m, ReallocFn r, FreeFn f, size_t x,
      void** u, uint16_t cs, uint16_t ncs),
     (envhpp, mode, ctxp, m, r, f, x, u, cs, ncs))
SHIM(int32_t, OCIHandleAlloc, (const void* p, void** h, uint32_t t, size_t x, void** u),
     (p, h, t, x, u))
SHIM(int32_t, OCIHandleFree, (void* h, uint32_t t), (h, t))
SHIM(int32_t, OCIErrorGet,
     (void* h, uint32_t n, unsigned char* st, int32_t* code, unsigned char* buf, uint32_t size,
      uint32_t t),
     (h, n, st, code, buf, size, t))
SHIM(int32_t, OCIAttrSet, (void* h, uint32_t t, void* a, uint32_t s, uint32_t at, void* e),
     (h, t, a, s, at, e))
SHIM(int32_t, OCIAttrGet, (const void* h, uint32_t t, void* a, uint32_t* s, uint32_t at, void* e),
     (h, t, a, s, at, e))
SHIM(int32_t, OCIServerAttach,
     (void* s, void* e, const unsigned char* link, int32_t len, uint32_t mode),
     (s, e, link, len, mode))
SHIM(int32_t, OCIServerDetach, (void* s, void* e, uint32_t mode), (s, e, mode))
SHIM(int32_t, OCISessionBegin, (void* svc, void* e, void* u, uint32_t c, uint32_t mode),
     (svc, e, u, c, mode))
SHIM(int32_t, OCISessionEnd, (void* svc, void* e, void* u, uint32_t mode), (svc, e, u, mode))
SHIM(int32_t, OCITransStart, (void* svc, void* e, uint32_t t, uint32_t f), (svc, e, t, f))
SHIM(int32_t, OCITransCommit, (void* svc, void* e, uint32_t f), (svc, e, f))
SHIM(int32_t, OCITransRollback, (void* svc, void* e, uint32_t f), (svc, e, f))
SHIM(int32_t, OCIStmtPrepare2,
     (void* svc, void** st, void* e, const unsigned char* q, uint32_t ql, const unsigned char* k,
      uint32_t kl, uint32_t lang, uint32_t mode),
     (svc, st, e, q, ql, k, kl, lang, mode))
SHIM(int32_t, OCIStmtRelease,
     (void* st, void* e, const unsigned char* k, uint32_t kl, uint32_t mode), (st, e, k, kl, mode))
SHIM(int32_t, OCIBindByPos,
     (void* st, void** b, void* e, uint32_t pos, void* v, int32_t vs, uint16_t dty, void* ind,
      uint16_t* alen, uint16_t* rc, uint32_t maxarr, uint32_t* cur, uint32_t mode),
     (st, b, e, pos, v, vs, dty, ind, alen, rc, maxarr, cur, mode))
SHIM(int32_t, OCIDefineByPos,
     (void* st, void** d, void* e, uint32_t pos, void* v, int32_t vs, uint16_t dty, void* ind,
      uint16_t* rlen, uint16_t* rc, uint32_t mode),
     (st, d, e, pos, v, vs, dty, ind, rlen, rc, mode))
SHIM(int32_t, OCIStmtExecute,
     (void* svc, void* st, void* e, uint32_t it, uint32_t off, const void* si, void* so,
      uint32_t mode),
     (svc, st, e, it, off, si, so, mode))
SHIM(int32_t, OCIStmtFetch2,
     (void* st, void* e, uint32_t n, uint16_t o, int32_t off, uint32_t mode),
     (st, e, n, o, off, mode))
SHIM(int32_t, OCIPing, (void* svc, void* e, uint32_t mode), (svc, e, mode))
SHIM(int32_t, OCIBreak, (void* h, void* e), (h, e))
SHIM(int32_t, OCIReset, (void* h, void* e), (h, e))
SHIM(void, OCIClientVersion, (int32_t * a, int32_t* b, int32_t* c, int32_t* d, int32_t* x),
     (a, b, c, d, x))
SHIM(int32_t, OCIParamGet, (const void* h, uint32_t t, void* e, void** p, uint32_t pos),
     (h, t, e, p, pos))
SHIM(int32_t, OCIDescriptorFree, (void* d, uint32_t t), (d, t))
SHIM(int32_t, OCINlsEnvironmentVariableGet,
     (void* v, size_t size, uint16_t item, uint16_t charset, size_t* rsize),
     (v, size, item, charset, rsize))

// The time inside client calls so far of every thread together, and their number.
EXPORT void engine_bench_client_time(uint64_t* ns, uint64_t* calls) {
  *ns = g_client_ns.load(std::memory_order_relaxed);
  *calls = g_client_calls.load(std::memory_order_relaxed);
}
