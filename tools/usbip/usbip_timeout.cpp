// libgpio-usbip-timeout: loaded into Debian's usbip and usbipd (see
// gpio-usbip), it gives each of their TCP connections a short, bounded
// life after the peer goes silent: keepalive probes once it has been idle
// and TCP_USER_TIMEOUT for data left unacknowledged. The kernel's USB/IP
// drivers take the socket over from the tool, options and all, and end the
// connection, which frees the device on both sides, once the bound has
// passed. usbip connects; usbipd listens, and Linux copies a listening
// socket's options to every connection it accepts. Nothing system-wide is
// changed.
//
// GPIO_USBIP_TIMEOUT_MS sets the bound (default 5000; from GPIO_USBIP_MIN_MS
// to GPIO_USBIP_MAX_MS, which gpio-usbip checks too).
#include <cstdlib>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{

int timeoutMs()
{
    const char *text = std::getenv("GPIO_USBIP_TIMEOUT_MS");
    char *end = nullptr;
    const long ms = text != nullptr ? std::strtol(text, &end, 10) : 0;
    if (text == nullptr || end == text || *end != '\0' || ms < GPIO_USBIP_MIN_MS || ms > GPIO_USBIP_MAX_MS)
        return 5000;
    return static_cast<int>(ms);
}

// Only TCP over IPv4 or IPv6 is bounded; a local socket is left alone.
void bound(int fd, int family)
{
    int type = 0;
    socklen_t length = sizeof type;
    if ((family != AF_INET && family != AF_INET6) ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return;
    const int ms = timeoutMs();
    const int on = 1;
    // Probes from the first idle second on, one a second: the user timeout
    // then ends the connection once ms have passed without an answer.
    const int idle = 1;
    const int interval = 1;
    const int probes = ms / 1000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

// The C library's own function of that name, after this one.
template <typename Function> Function *next(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr *address,
                                                              socklen_t length)
{
    auto *real = next<int(int, const sockaddr *, socklen_t)>("connect");
    if (real == nullptr)
        return -1;
    if (address != nullptr)
        bound(fd, address->sa_family);
    return real(fd, address, length);
}

extern "C" __attribute__((visibility("default"))) int listen(int fd, int backlog)
{
    auto *real = next<int(int, int)>("listen");
    if (real == nullptr)
        return -1;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        bound(fd, address.ss_family);
    return real(fd, backlog);
}
