// A check that every libgpio must pass: of many threads that open the same
// interface at once, exactly one gets it and the others hear it is open.
#ifndef GPIO_TESTS_OPEN_RACE_H
#define GPIO_TESTS_OPEN_RACE_H

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gpio.h"
#include "gpio_status.h"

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
