#pragma once
// The message a call fails with, or "(no failure)" when it returns.
#include <exception>
#include <string>

template <class Call> std::string failure_of(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}
