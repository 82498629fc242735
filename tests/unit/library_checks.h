// Checks that every libgpio must pass, whatever board is behind it.
#ifndef GPIO_TESTS_LIBRARY_CHECKS_H
#define GPIO_TESTS_LIBRARY_CHECKS_H

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"

// Every operation that takes a handle answers status, once each, and the
// read writes nothing.
inline void expectEveryOperation(GPIO_HANDLE handle, uint32_t status)
{
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Output(handle, 'C', 1), status);
    EXPECT_EQ(GPIO_BitSet(handle, 'C', 1), status);
    EXPECT_EQ(GPIO_BitReset(handle, 'C', 1), status);
    EXPECT_EQ(GPIO_Input(handle, 'A', &value), status);
    EXPECT_EQ(GPIO_BitTest(handle, 'A', 1), status);
    EXPECT_EQ(GPIO_CloseInterface(handle), status);
    EXPECT_EQ(value, 0x77);
}

// Every operation on a port refuses a letter outside 'A' to 'D', and the
// read writes nothing.
inline void expectPortRefused(GPIO_HANDLE handle, char port)
{
    uint8_t value = 0x77;
    EXPECT_EQ(GPIO_Output(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_BitSet(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_BitReset(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_Input(handle, port, &value), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(GPIO_BitTest(handle, port, 0), GPIO_ERR_BAD_PORT) << int(port);
    EXPECT_EQ(value, 0x77) << int(port);
}

// Of many threads that open the same interface at once, exactly one gets
// it and the others hear it is open.
inline void expectOneOfRacingOpensWins(int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> opened{0};
        std::vector<GPIO_HANDLE> handles(8, nullptr);
        std::vector<std::thread> threads;
        for (GPIO_HANDLE &slot : handles) {
            threads.emplace_back([&opened, &slot] {
                const uint32_t status = GPIO_OpenInterface(0, &slot);
                if (status == GPIO_OK) {
                    ++opened;
                } else {
                    EXPECT_EQ(status, GPIO_ERR_ALREADY_OPEN);
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        ASSERT_EQ(opened.load(), 1);
        for (GPIO_HANDLE slot : handles) {
            if (slot != nullptr) {
                EXPECT_EQ(GPIO_CloseInterface(slot), GPIO_OK);
            }
        }
    }
}

#endif
