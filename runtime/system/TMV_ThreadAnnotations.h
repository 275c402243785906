// Lock notes the compiler checks. With clang and -Wthread-safety, data marked
// TMV_GUARDED_BY(lock) may be read or written only while the lock is held, a
// function marked TMV_REQUIRES(lock) may be called only with it held, and a
// lock taken must be given back on every path. Other compilers see nothing.
//
// A lock is a class marked TMV_CAPABILITY (TMV_Mutex); a scoped holder is
// marked TMV_SCOPED_CAPABILITY (TMV_MutexLocker, TMV_MutexUnlocker). A lock
// declared TMV_ACQUIRED_BEFORE another must not be taken while that one is
// held.
// TMV_NO_THREAD_SAFETY_ANALYSIS turns the checks off for one function; use it
// only where the analysis cannot follow (a lock taken only under a
// condition, a native mutex behind a system call), with a comment saying
// why.
#pragma once

#if defined(__clang__)
#define TMV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TMV_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define TMV_CAPABILITY(name) TMV_THREAD_ANNOTATION(capability(name))
// A class whose objects hold (or let go of) a lock for their lifetime.
#define TMV_SCOPED_CAPABILITY TMV_THREAD_ANNOTATION(scoped_lockable)

// The member may be used only with the lock held.
#define TMV_GUARDED_BY(lock) TMV_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer points to may be used only with the lock held.
#define TMV_PT_GUARDED_BY(lock) TMV_THREAD_ANNOTATION(pt_guarded_by(lock))

// The caller must hold the locks.
#define TMV_REQUIRES(...) TMV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them).
#define TMV_EXCLUDES(...) TMV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes the locks (none named: the object itself) and returns
// holding them.
#define TMV_ACQUIRE(...) TMV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the locks back.
#define TMV_RELEASE(...) TMV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the locks when it returns the given value (converted to
// bool: a function returning a TMV_Result takes them on false, that is 0).
#define TMV_TRY_ACQUIRE(...) TMV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The function returns a reference to the given lock.
#define TMV_RETURN_CAPABILITY(lock) TMV_THREAD_ANNOTATION(lock_returned(lock))

// Lock order, on a lock's declaration: this lock is taken before (or after)
// the named ones whenever both are held. Checked with -Wthread-safety-beta,
// and only where one function body holds both (one taken there, the other
// taken there too or required by the function); an order reached through a
// call into another object's operation is not seen.
#define TMV_ACQUIRED_BEFORE(...) TMV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TMV_ACQUIRED_AFTER(...) TMV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// No checks in this function; say why beside it.
#define TMV_NO_THREAD_SAFETY_ANALYSIS TMV_THREAD_ANNOTATION(no_thread_safety_analysis)
