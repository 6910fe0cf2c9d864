#pragma once

// Runs the real openssl command-line tool, so that known answers come from an implementation
// other than the one under test.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantle::testing {

inline Bytes runOpenSSL(const std::vector<std::string>& arguments, ByteView input = {}) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/openssl";
    options.arguments = arguments;
    options.environment = {"PATH=/usr/bin:/bin"};
    const ChildProcess::Result result = ChildProcess::run(options, input, std::chrono::seconds(30));
    EXPECT_TRUE(result.status.exited && result.status.code == 0)
        << "openssl failed: " << std::string(result.standardError.begin(), result.standardError.end());
    return result.standardOutput;
}

inline void writeFile(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vantle::testing
