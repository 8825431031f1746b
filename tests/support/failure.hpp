#pragma once
// Checks that a statement fails with a std::exception carrying exactly `message`.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#define EXPECT_FAILS_WITH(statement, message)                                                      \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "expected failure \"" << (message) << "\", got none";                 \
        } catch (const std::exception& failure_) {                                                 \
            EXPECT_EQ(std::string(failure_.what()), std::string(message));                         \
        }                                                                                          \
    } while (0)
