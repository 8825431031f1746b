#pragma once
// The vector builders now live in support/vectors.hpp; this name stays for
// the stagetally tests that still include it.
#include "support/vectors.hpp"
