// gpio_lock.h - the one lock of a library: a mutex on POSIX, an SRW lock on
// Windows, both ready without a call at load time.
#ifndef GPIO_LOCK_H
#define GPIO_LOCK_H

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace gpio_lock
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

  private:
    SRWLOCK native = SRWLOCK_INIT;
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

} // namespace gpio_lock

#endif // GPIO_LOCK_H
