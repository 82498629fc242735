/*
 * gpio_describe.h - one entry point beyond the eight, exported by this
 * project's libraries only.
 *
 * A vendor's gpio.dll does not have it, so callers look it up at run time
 * (dlsym, GetProcAddress) and do without it when it is missing; nothing
 * links against it. It uses the calling convention of the library's
 * other entry points.
 */
#ifndef GPIO_DESCRIBE_H
#define GPIO_DESCRIBE_H

#include "gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * What interface `index` is, as one line of text without a newline (the
 * chip or the map's section and its lines, the adapter's serial and
 * channel, the board and its ports), written NUL-terminated into `text`
 * and cut to `size` - 1 bytes. The interfaces are counted as
 * GPIO_ScanInterface counts them at the time of the call.
 *
 * Answers GPIO_OK; GPIO_ERR_NULL_POINTER when `text` is null or `size`
 * is 0; GPIO_ERR_NO_INTERFACE when `index` is at or past the count; or
 * the status the scan would answer for what the library cannot read.
 * On any status but GPIO_OK, `text` is left as it was. An empty text says
 * nothing is known of the interface: the tracing library answers so in
 * front of a library that lacks this entry point.
 */
GPIO_API uint32_t GPIO_CALL GPIO_DescribeInterface(uint32_t index, char *text, uint32_t size);

/* For a caller that looks it up: its type and its plain export name. */
typedef uint32_t(GPIO_CALL *GPIO_DESCRIBE_FUNCTION)(uint32_t index, char *text, uint32_t size);
#define GPIO_DESCRIBE_NAME "GPIO_DescribeInterface"

#ifdef __cplusplus
}
#endif

#endif /* GPIO_DESCRIBE_H */
