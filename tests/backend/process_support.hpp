// Test helpers of the backend tests: the shared temporary directory and child process.
#pragma once

#include "support/child_process.hpp"

namespace kestrion::test::backend_support {

using ScratchDir = kestrion::test::TempDir;
using ProcessOptions = kestrion::test::ChildProcess::Options;
using Process = kestrion::test::ChildProcess;

}  // namespace kestrion::test::backend_support
