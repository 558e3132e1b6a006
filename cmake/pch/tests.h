// The tests' precompiled header: the program's, and the test framework.
#include "program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
