#pragma once
// Shared fixtures of the plaintally tests: the product's types, the worked
// example of the kernels and sums, and the names the tests reach the vector
// builders (support/vectors.hpp), the failure check (support/failure.hpp)
// and the transfer by its matrix (reference/transfer_matrix.hpp) by.
#include "plaintally/kernels.hpp"
#include "reference/transfer_matrix.hpp"
#include "support/failure.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

namespace plaintally_test {

using plaintally::Array3;
using plaintally::Matrix3;
using plaintally::Vector;
using plaintally::VectorTriple;
using reference::transfer_by_matrix;

// The worked example: X0 = (1,1,1,1), X1 = (1,2,3,4), X2 = (1,4,9,16),
// Y0 = (4,3,2,1), Y1 = (1,0,0,1), Y2 = (0,1,1,0), d = (1,2,3).
struct WorkedExample {
    WorkedExample() = default;
    WorkedExample(const WorkedExample&) = delete; // X and Y refer to the members
    WorkedExample& operator=(const WorkedExample&) = delete;
    Vector x0 = vec({1, 1, 1, 1}), x1 = vec({1, 2, 3, 4}), x2 = vec({1, 4, 9, 16});
    Vector y0 = vec({4, 3, 2, 1}), y1 = vec({1, 0, 0, 1}), y2 = vec({0, 1, 1, 0});
    VectorTriple X{x0, x1, x2};
    VectorTriple Y{y0, y1, y2};
    Array3 d = arr(1, 2, 3);
};

} // namespace plaintally_test
