// Locking annotations for clang's thread-safety analysis (-Wthread-safety):
// which mutex guards a member, which functions take, release or need a lock.
// With clang the build checks them at compile time; with other compilers
// the macros are empty.
//
// GUARDED_BY(mu)        a member read or written only with `mu` held
// PT_GUARDED_BY(mu)     the object a pointer member points to, likewise
// REQUIRES(mu...)       the caller must hold the locks
// EXCLUDES(mu...)       the caller must not hold them (the function takes them)
// ACQUIRE / RELEASE     the function takes / releases the lock (no argument:
//                       the object itself, for a mutex class)
// TRY_ACQUIRE(ok, mu)   takes the lock when it returns `ok`
// ASSERT_CAPABILITY(mu) the lock is held from here on (the analysis trusts it)
// CAPABILITY(name)      a class that is a lock
// SCOPED_CAPABILITY     a class that holds a lock for its lifetime
// NO_THREAD_SAFETY_ANALYSIS  a function the analysis cannot follow; say why
#pragma once

#if defined(__clang__)
#define KQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KQ_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) KQ_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY KQ_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) KQ_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) KQ_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) KQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) KQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) KQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) KQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) KQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) KQ_THREAD_ANNOTATION(assert_capability(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS KQ_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
