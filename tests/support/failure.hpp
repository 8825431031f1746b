#pragma once
// Two ways of looking at a call that should fail with a std::exception:
// failure_of returns its message (or no_failure when it returns), for tables
// of cases; EXPECT_FAILS_WITH checks it in place.
#include <gtest/gtest.h>

#include <exception>
#include <string>

// What failure_of gives for a call that returns; no message of the programs
// reads like this, so a missing failure never passes for an expected one.
inline const std::string no_failure = "(no failure)";

template <class Call> std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return no_failure;
}

#define EXPECT_FAILS_WITH(statement, message)                                                      \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "expected failure \"" << (message) << "\", got none";                 \
        } catch (const std::exception& failure_) {                                                 \
            EXPECT_EQ(std::string(failure_.what()), std::string(message));                         \
        }                                                                                          \
    } while (0)
