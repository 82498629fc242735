// gpio_lock.h - the one lock of a library: a futex on Linux, a mutex on
// other POSIX systems, an SRW lock on Windows, all ready without a call at
// load time.
#ifndef GPIO_LOCK_H
#define GPIO_LOCK_H

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <pthread.h>
#endif

namespace gpio::lock
{

class Lock
{
  public:
    constexpr Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

#ifdef _WIN32
    void take()
    {
        AcquireSRWLockExclusive(&native);
    }
    bool tryTake()
    {
        return TryAcquireSRWLockExclusive(&native) != 0;
    }
    void drop()
    {
        ReleaseSRWLockExclusive(&native);
    }
    // As on POSIX, for a fork's child; Windows has none.
    void freeInChild()
    {
        native = SRWLOCK_INIT;
    }

  private:
    SRWLOCK native = SRWLOCK_INIT;
#elif defined(__linux__)
    // A call that takes a free lock and drops it again makes no system
    // call and no call into the C library: one atomic instruction each
    // way, where a pthread mutex costs some fifty instructions, as much as
    // the rest of a library's port operation.
    void take()
    {
        if (!tryTake())
            wait();
    }
    bool tryTake()
    {
        int expected = kFree;
        return __atomic_compare_exchange_n(&state, &expected, kHeld, false, __ATOMIC_ACQUIRE,
                                           __ATOMIC_RELAXED);
    }
    void drop()
    {
        if (__atomic_exchange_n(&state, kFree, __ATOMIC_RELEASE) == kWaited)
            wake();
    }
    // In a fork's child, where the thread that held it is not: free again.
    void freeInChild()
    {
        __atomic_store_n(&state, kFree, __ATOMIC_RELAXED);
    }

  private:
    static constexpr int kFree = 0;
    static constexpr int kHeld = 1;
    static constexpr int kWaited = 2; // held, and someone may be asleep on it

    // Whoever waits marks the lock as waited for, so that its holder wakes
    // one sleeper when it drops it; a woken thread marks it again, as
    // others may still sleep. Callers see no errno of these calls.
    __attribute__((noinline)) void wait()
    {
        const int saved = errno;
        while (__atomic_exchange_n(&state, kWaited, __ATOMIC_ACQUIRE) != kFree)
            syscall(SYS_futex, &state, FUTEX_WAIT_PRIVATE, kWaited, nullptr, nullptr, 0);
        errno = saved;
    }
    __attribute__((noinline)) void wake()
    {
        const int saved = errno;
        syscall(SYS_futex, &state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        errno = saved;
    }

    int state = kFree;
#else
    void take()
    {
        pthread_mutex_lock(&native);
    }
    bool tryTake()
    {
        return pthread_mutex_trylock(&native) == 0;
    }
    void drop()
    {
        pthread_mutex_unlock(&native);
    }
    // In a fork's child, where the thread that held it is not: free again.
    void freeInChild()
    {
        const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
        native = fresh;
    }

  private:
    pthread_mutex_t native = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// Holds a lock for the life of a scope.
class Held
{
  public:
    explicit Held(Lock &held) : lock(held) { lock.take(); }
    ~Held() { lock.drop(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

  private:
    Lock &lock;
};

} // namespace gpio::lock

#endif // GPIO_LOCK_H
