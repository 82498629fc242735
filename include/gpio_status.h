/*
 * gpio_status.h - the status codes of this project's GPIO libraries.
 *
 * 0 is success. GPIO_BitTest answers 1 for a set bit and 0 for a clear
 * one, so no error shares those values. The exerciser itself never reads
 * this header: it prints every status as a number.
 */
#ifndef GPIO_STATUS_H
#define GPIO_STATUS_H

#include <stdint.h>

#define GPIO_OK UINT32_C(0)
#define GPIO_BIT_SET UINT32_C(1) /* GPIO_BitTest only */

#define GPIO_ERR_NULL_POINTER UINT32_C(2)  /* a pointer argument is null */
#define GPIO_ERR_NO_INTERFACE UINT32_C(3)  /* index at or past the count */
#define GPIO_ERR_ALREADY_OPEN UINT32_C(4)  /* the interface is open already */
#define GPIO_ERR_BAD_HANDLE UINT32_C(5)    /* never issued by this library */
#define GPIO_ERR_CLOSED_HANDLE UINT32_C(6) /* issued, then closed */
#define GPIO_ERR_BAD_PORT UINT32_C(7)      /* not one of 'A' to 'D' */
#define GPIO_ERR_BAD_BIT UINT32_C(8)       /* bit number above 7 */
#define GPIO_ERR_INPUT_ONLY UINT32_C(9)    /* write to an input-only port */
#define GPIO_ERR_EXHAUSTED UINT32_C(10)    /* no handle value left to issue */

/* Cases that only real hardware has, as the kernel reports them. */
#define GPIO_ERR_BUSY UINT32_C(11)          /* the line is held by the kernel or another program */
#define GPIO_ERR_ACCESS_DENIED UINT32_C(12) /* no permission to use the GPIO chip */
#define GPIO_ERR_DEVICE_GONE UINT32_C(13)   /* the GPIO chip was removed */
#define GPIO_ERR_NO_SUCH_LINE UINT32_C(14)  /* the chip has no line for that port or bit */
#define GPIO_ERR_IO UINT32_C(15)            /* any other error the kernel reported */
#define GPIO_ERR_BAD_MAP UINT32_C(16)       /* the port map cannot be read or names no such line */

#endif /* GPIO_STATUS_H */
