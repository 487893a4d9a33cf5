// The test executables' precompiled headers: the service's, and GoogleTest's.
#include "service_pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
