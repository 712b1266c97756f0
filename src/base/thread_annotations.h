// Lock contracts the compiler checks. Under clang with -Wthread-safety these expand to the
// thread-safety attributes, so that touching a GUARDED_BY member without its mutex, or calling
// a REQUIRES method without holding the lock, is a compile error; elsewhere they expand to
// nothing. Use them on base::Mutex and base::SharedMutex (base/mutex.h), which carry the
// capability.
#ifndef BASE_THREAD_ANNOTATIONS_H_
#define BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define BASE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BASE_THREAD_ANNOTATION(x)
#endif

// The Abseil that gRPC's headers bring defines GUARDED_BY, PT_GUARDED_BY, ACQUIRED_BEFORE,
// ACQUIRED_AFTER and NO_THREAD_SAFETY_ANALYSIS too, with the same meaning. Its definitions are
// taken when it is installed, so that the two never clash whichever header comes first.
#if __has_include(<absl/base/internal/thread_annotations.h>)
#include <absl/base/internal/thread_annotations.h>
#endif

// On a class: its objects are a capability (a lock) named `x` in diagnostics.
#define CAPABILITY(x) BASE_THREAD_ANNOTATION(capability(x))
// On a class: an RAII object that holds a capability for its lifetime.
#define SCOPED_CAPABILITY BASE_THREAD_ANNOTATION(scoped_lockable)

// On a data member: reads and writes need `x` held (writes exclusively).
#ifndef GUARDED_BY
#define GUARDED_BY(x) BASE_THREAD_ANNOTATION(guarded_by(x))
#endif
// On a pointer member: what it points to is guarded by `x` (the pointer itself is not).
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) BASE_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
// On a mutex member: the order in which locks are taken.
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) BASE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) BASE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif

// On a function: the caller must hold the capabilities (exclusively, or at least shared).
#define REQUIRES(...) BASE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) BASE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the capabilities (the function takes them).
#define EXCLUDES(...) BASE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes, or releases, the capabilities (none named: `this`).
#define ACQUIRE(...) BASE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) BASE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) BASE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) BASE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) BASE_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function returning bool: it took the capabilities when it returned `result`.
#define TRY_ACQUIRE(...) BASE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) BASE_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// On a function: after it returns, the analysis assumes the capability is held.
#define ASSERT_CAPABILITY(x) BASE_THREAD_ANNOTATION(assert_capability(x))
// On a function: it returns a reference to the capability `x`.
#define RETURN_CAPABILITY(x) BASE_THREAD_ANNOTATION(lock_returned(x))

// On a function: its body is not checked. Say in a comment why the analysis cannot follow it.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS BASE_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

#endif  // BASE_THREAD_ANNOTATIONS_H_
