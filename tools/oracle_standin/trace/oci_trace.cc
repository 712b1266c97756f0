// A tracing client library for development: it is loaded in place of libclntsh.so, opens the
// library named by ORACLE_TRACE_TARGET (the stand-in, normally) and forwards every client call to
// it, writing one line when a call starts and one when it returns, with the calling thread, the
// arguments (numbers, and pointers as addresses; no text is read, so no password is ever written)
// and the result. Lines go to the file ORACLE_TRACE_LOG (appended) or to stderr. A function the
// target lacks is logged as missing and fails with OCI_ERROR.
//
// It shows which calls a client makes and in what order; no test or product loads it.
// Thread-safe: each line is written with one write(2).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace {

// Opens the target on the first call and keeps the handle for the life of the process. The static
// initialiser runs once even when several threads arrive together. A failure is remembered too:
// the null handle is returned from then on without another attempt, and Forward reports each
// function as missing.
void* Target() {
  static void* target = [] {
    const char* path = std::getenv("ORACLE_TRACE_TARGET");
    if (!path || !*path) {
      std::fprintf(stderr, "oci-trace: set ORACLE_TRACE_TARGET to the library to forward to\n");
      return static_cast<void*>(nullptr);
    }
    // RTLD_LOCAL keeps the target's symbols out of the global scope, where they would share their
    // names with the wrappers exported here; Forward reaches them through this handle instead.
    // RTLD_NOW makes an unresolved function in the target fail here, with a message, and not in
    // the middle of a traced call.
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) std::fprintf(stderr, "oci-trace: cannot load %s: %s\n", path, dlerror());
    return h;
  }();
  return target;
}

// Chosen once, like the target, so changing ORACLE_TRACE_LOG after the first line has no effect.
// Descriptor 2 (stderr) serves when the variable is unset or empty and also when the file cannot
// be opened.
int LogFd() {
  static int fd = [] {
    const char* path = std::getenv("ORACLE_TRACE_LOG");
    if (!path || !*path) return 2;
    // O_APPEND puts each write at the current end of the file, so several traced processes can
    // share one log without overwriting each other. Mode 0600 lets only the owner read a newly
    // created file, and O_CLOEXEC keeps the descriptor out of programs the client starts.
    int f = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return f < 0 ? 2 : f;
  }();
  return fd;
}

void WriteLine(const std::string& line) {
  // The prefix is the kernel's thread id, which tells apart calls that overlap. The line is built
  // whole, newline included, because splitting it over several writes would let lines of other
  // threads fall in between.
  std::string out = "[" + std::to_string(syscall(SYS_gettid)) + "] " + line + "\n";
  // The result is dropped on purpose: a full disk costs log lines, but the client's call still
  // goes through.
  ssize_t ignored = write(LogFd(), out.data(), out.size());
  (void)ignored;
}

// Appends one argument to a call text that already ends in "(" or in an earlier argument.
// Pointers, function pointers included, are printed as addresses and never followed. Integers are
// widened to 64 bits first, so a uint8_t of 65 appears as 65 and not as the letter A.
template <typename T>
void AppendArg(std::string* out, T value) {
  // Room for the longest case: a 64-bit integer takes at most 20 characters with its sign, plus
  // the terminator.
  char buf[32];
  if constexpr (std::is_pointer_v<T>) {
    std::snprintf(buf, sizeof(buf), "%p", reinterpret_cast<const void*>(value));
  } else if constexpr (std::is_signed_v<T>) {
    std::snprintf(buf, sizeof(buf), "%" PRId64, static_cast<int64_t>(value));
  } else {
    std::snprintf(buf, sizeof(buf), "%" PRIu64, static_cast<uint64_t>(value));
  }
  // Only the first argument follows the opening bracket directly, so "f(" becomes "f(1" and then
  // "f(1, 2".
  if (out->back() != '(') *out += ", ";
  *out += buf;
}

// Logs a call, passes it to the function of the same name in the target and logs its result. R is
// given by the wrapper and A is deduced from its parameters; together they form the pointer type
// used for the call, so a wrapper whose types differ from the real signature would pass arguments
// wrongly.
template <typename R, typename... A>
R Forward(const char* name, A... args) {
  std::string call = std::string(name) + "(";
  (AppendArg(&call, args), ...);
  call += ")";
  using Fn = R (*)(A...);
  void* target = Target();
  // The lookup is repeated on each call. A null target is tested first, because dlsym with a null
  // handle would search the global scope on common platforms and could find the wrapper itself,
  // which would then call itself without end.
  auto fn = reinterpret_cast<Fn>(target ? dlsym(target, name) : nullptr);
  if (!fn) {
    WriteLine("! " + call + ": not in the target library");
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      // For the int32_t functions this is -1, which is OCI_ERROR. The uint16_t result of
      // OCINlsCharSetNameToId becomes 65535. Output arguments are left untouched.
      return static_cast<R>(-1);
    }
  }
  // Written before the call, so one that hangs or crashes leaves a ">" line with no "<" line from
  // the same thread.
  WriteLine("> " + call);
  if constexpr (std::is_void_v<R>) {
    fn(args...);
    WriteLine("< " + std::string(name));
  } else {
    R result = fn(args...);
    WriteLine("< " + std::string(name) + " = " + std::to_string(result));
    return result;
  }
}

}  // namespace

// Defines one exported wrapper. The C linkage and default visibility let the client find it under
// its plain OCI name, and #name hands that same name to Forward for the lookup. `params` is a
// bracketed list so that its commas stay within one macro argument; the names after it repeat the
// parameters in order. The ## drops the comma before an empty list, as OCIThreadProcessInit needs.
#define TRACED(R, name, params, ...)                                \
  extern "C" __attribute__((visibility("default"))) R name params { \
    return Forward<R>(#name, ##__VA_ARGS__);                        \
  }

using Bytes = const unsigned char*;
using Alloc = void* (*)(void*, size_t);
using Realloc = void* (*)(void*, void*, size_t);
using Free = void (*)(void*, void*);
using Destructor = void (*)(void*);
using DefineCallback = int32_t (*)(void*, void*, uint32_t, void**, uint32_t**, uint8_t*, void**,
                                   uint16_t**);

// The widths must follow the OCI signatures. OCIBindByPos, for example, takes a 32-bit value size
// and 16-bit lengths, while OCIBindByPos2 takes a 64-bit size and 32-bit lengths. A function
// without an entry is not exported by this library, so add one when a client needs another call.
TRACED(int32_t, OCIEnvCreate,
       (void** a, uint32_t b, void* c, Alloc d, Realloc e, Free f, size_t g, void** h), a, b, c, d,
       e, f, g, h)
TRACED(int32_t, OCIEnvNlsCreate,
       (void** a, uint32_t b, void* c, Alloc d, Realloc e, Free f, size_t g, void** h, uint16_t i,
        uint16_t j),
       a, b, c, d, e, f, g, h, i, j)
TRACED(int32_t, OCIHandleAlloc, (const void* a, void** b, uint32_t c, size_t d, void** e), a, b, c,
       d, e)
TRACED(int32_t, OCIHandleFree, (void* a, uint32_t b), a, b)
TRACED(int32_t, OCIErrorGet,
       (void* a, uint32_t b, unsigned char* c, int32_t* d, unsigned char* e, uint32_t f,
        uint32_t g),
       a, b, c, d, e, f, g)
TRACED(int32_t, OCIAttrSet, (void* a, uint32_t b, void* c, uint32_t d, uint32_t e, void* f), a, b,
       c, d, e, f)
TRACED(int32_t, OCIAttrGet, (const void* a, uint32_t b, void* c, uint32_t* d, uint32_t e, void* f),
       a, b, c, d, e, f)
TRACED(int32_t, OCIServerAttach, (void* a, void* b, Bytes c, int32_t d, uint32_t e), a, b, c, d, e)
TRACED(int32_t, OCIServerDetach, (void* a, void* b, uint32_t c), a, b, c)
TRACED(int32_t, OCISessionBegin, (void* a, void* b, void* c, uint32_t d, uint32_t e), a, b, c, d, e)
TRACED(int32_t, OCISessionEnd, (void* a, void* b, void* c, uint32_t d), a, b, c, d)
TRACED(int32_t, OCITransStart, (void* a, void* b, uint32_t c, uint32_t d), a, b, c, d)
TRACED(int32_t, OCITransCommit, (void* a, void* b, uint32_t c), a, b, c)
TRACED(int32_t, OCITransRollback, (void* a, void* b, uint32_t c), a, b, c)
TRACED(int32_t, OCIStmtPrepare2,
       (void* a, void** b, void* c, Bytes d, uint32_t e, Bytes f, uint32_t g, uint32_t h,
        uint32_t i),
       a, b, c, d, e, f, g, h, i)
TRACED(int32_t, OCIStmtRelease, (void* a, void* b, Bytes c, uint32_t d, uint32_t e), a, b, c, d, e)
TRACED(int32_t, OCIBindByPos,
       (void* a, void** b, void* c, uint32_t d, void* e, int32_t f, uint16_t g, void* h,
        uint16_t* i, uint16_t* j, uint32_t k, uint32_t* l, uint32_t m),
       a, b, c, d, e, f, g, h, i, j, k, l, m)
TRACED(int32_t, OCIBindByPos2,
       (void* a, void** b, void* c, uint32_t d, void* e, int64_t f, uint16_t g, void* h,
        uint32_t* i, uint16_t* j, uint32_t k, uint32_t* l, uint32_t m),
       a, b, c, d, e, f, g, h, i, j, k, l, m)
TRACED(int32_t, OCIBindByName,
       (void* a, void** b, void* c, Bytes d, int32_t e, void* f, int32_t g, uint16_t h, void* i,
        uint16_t* j, uint16_t* k, uint32_t l, uint32_t* m, uint32_t n),
       a, b, c, d, e, f, g, h, i, j, k, l, m, n)
TRACED(int32_t, OCIBindByName2,
       (void* a, void** b, void* c, Bytes d, int32_t e, void* f, int64_t g, uint16_t h, void* i,
        uint32_t* j, uint16_t* k, uint32_t l, uint32_t* m, uint32_t n),
       a, b, c, d, e, f, g, h, i, j, k, l, m, n)
TRACED(int32_t, OCIDefineByPos,
       (void* a, void** b, void* c, uint32_t d, void* e, int32_t f, uint16_t g, void* h,
        uint16_t* i, uint16_t* j, uint32_t k),
       a, b, c, d, e, f, g, h, i, j, k)
TRACED(int32_t, OCIDefineByPos2,
       (void* a, void** b, void* c, uint32_t d, void* e, int64_t f, uint16_t g, void* h,
        uint32_t* i, uint16_t* j, uint32_t k),
       a, b, c, d, e, f, g, h, i, j, k)
TRACED(int32_t, OCIDefineDynamic, (void* a, void* b, void* c, DefineCallback d), a, b, c, d)
TRACED(int32_t, OCIStmtExecute,
       (void* a, void* b, void* c, uint32_t d, uint32_t e, const void* f, void* g, uint32_t h), a,
       b, c, d, e, f, g, h)
TRACED(int32_t, OCIStmtFetch2, (void* a, void* b, uint32_t c, uint16_t d, int32_t e, uint32_t f), a,
       b, c, d, e, f)
TRACED(int32_t, OCIStmtGetNextResult, (void* a, void* b, void** c, uint32_t* d, uint32_t e), a, b,
       c, d, e)
TRACED(int32_t, OCIParamGet, (const void* a, uint32_t b, void* c, void** d, uint32_t e), a, b, c, d,
       e)
TRACED(int32_t, OCIDescriptorAlloc, (const void* a, void** b, uint32_t c, size_t d, void** e), a, b,
       c, d, e)
TRACED(int32_t, OCIDescriptorFree, (void* a, uint32_t b), a, b)
TRACED(int32_t, OCIArrayDescriptorAlloc,
       (const void* a, void** b, uint32_t c, uint32_t d, size_t e, void** f), a, b, c, d, e, f)
TRACED(int32_t, OCIArrayDescriptorFree, (void** a, uint32_t b), a, b)
TRACED(int32_t, OCIDateTimeConstruct,
       (void* a, void* b, void* c, int16_t d, uint8_t e, uint8_t f, uint8_t g, uint8_t h, uint8_t i,
        uint32_t j, Bytes k, size_t l),
       a, b, c, d, e, f, g, h, i, j, k, l)
TRACED(int32_t, OCIPing, (void* a, void* b, uint32_t c), a, b, c)
TRACED(int32_t, OCIBreak, (void* a, void* b), a, b)
TRACED(int32_t, OCIReset, (void* a, void* b), a, b)
TRACED(void, OCIClientVersion, (int32_t * a, int32_t* b, int32_t* c, int32_t* d, int32_t* e), a, b,
       c, d, e)
TRACED(int32_t, OCIServerVersion, (void* a, void* b, unsigned char* c, uint32_t d, uint8_t e), a, b,
       c, d, e)
TRACED(int32_t, OCIServerRelease,
       (void* a, void* b, unsigned char* c, uint32_t d, uint8_t e, uint32_t* f), a, b, c, d, e, f)
TRACED(int32_t, OCIServerRelease2,
       (void* a, void* b, unsigned char* c, uint32_t d, uint8_t e, uint32_t* f, uint32_t g), a, b,
       c, d, e, f, g)
TRACED(int32_t, OCINlsEnvironmentVariableGet,
       (void* a, size_t b, uint16_t c, uint16_t d, size_t* e), a, b, c, d, e)
TRACED(uint16_t, OCINlsCharSetNameToId, (void* a, Bytes b), a, b)
TRACED(int32_t, OCINlsNumericInfoGet, (void* a, void* b, int32_t* c, uint16_t d), a, b, c, d)
TRACED(void, OCIThreadProcessInit, ())
TRACED(int32_t, OCIThreadKeyInit, (void* a, void* b, void** c, Destructor d), a, b, c, d)
TRACED(int32_t, OCIThreadKeyDestroy, (void* a, void* b, void** c), a, b, c)
TRACED(int32_t, OCIThreadKeyGet, (void* a, void* b, void* c, void** d), a, b, c, d)
TRACED(int32_t, OCIThreadKeySet, (void* a, void* b, void* c, void* d), a, b, c, d)
