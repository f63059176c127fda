// Test fixture running the synth program into a fresh temporary folder per test.
#pragma once

#include "tests/support/command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace virelle::tools_test {

using test_support::run_command;

class SynthFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("synth-test-" + std::to_string(getpid()) + "-" + test_name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Runs synth into root/`name` and returns that folder; fails the test if synth fails.
    std::filesystem::path synth(const std::string& name, std::vector<std::string> args) {
        const std::filesystem::path dir = root_ / name;
        args.insert(args.begin(), {SYNTH_PROGRAM, "--out", dir.string()});
        const auto result = run_command(args);
        EXPECT_EQ(result.status, 0) << result.errors;
        return dir;
    }

    std::filesystem::path root_;

private:
    static std::string test_name() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests are named "Test/Param"
        return name;
    }
};

}  // namespace virelle::tools_test
