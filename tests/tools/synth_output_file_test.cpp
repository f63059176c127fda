// The synth program's output files: written under a temporary name of their own, then renamed into place.
#include "tools/synth/output_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

using namespace virelle::synth;
using virelle::test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The names in `folder`.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

// In a folder shared with others, someone may plant links at the names a temporary file could take, the fixed
// "<file>.tmp" and those made of the process id and a counter: the data must go neither through them into their
// targets nor replace them.
TEST(SynthOutputFile, LinksPlantedAtTemporaryNamesAreNeitherFollowedNorReplaced) {
    const TempDir dir;
    const fs::path& folder = dir.path();
    const fs::path out = folder / "tweets.csv";
    std::vector<std::pair<fs::path, fs::path>> planted;  // link, its target
    planted.push_back({out.string() + ".tmp", folder / "victim-fixed"});
    for (int k = 0; k < 32; ++k) {
        planted.push_back({out.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(k),
                           folder / ("victim-" + std::to_string(k))});
    }
    for (const auto& [link, target] : planted) {
        write_file(target, "precious\n");
        fs::create_symlink(target, link);
    }
    // A dangling link, whose target a follower would create.
    const fs::path dangling = out.string() + ".tmp." + std::to_string(::getpid()) + ".32";
    fs::create_symlink(folder / "created-through-link", dangling);

    {
        OutputFile file(out);
        file.write("time,magnitude\n");
        file.writeUnsigned(12);
        file.write(',');
        file.writeShortest(0.5);
        file.write('\n');
        file.commit();
    }

    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(read_file(out), "time,magnitude\n12,0.5\n");
    for (const auto& [link, target] : planted) {
        EXPECT_EQ(read_file(target), "precious\n") << target;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), target) << link;
    }
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_FALSE(fs::exists(folder / "created-through-link"));
    EXPECT_EQ(entries_of(folder).size(), 2 * planted.size() + 2) << "the links, their targets, the dangling link, the file";
}

TEST(SynthOutputFile, AFileNotCommittedLeavesNothingBehind) {
    const TempDir dir;
    const fs::path& folder = dir.path();
    {
        OutputFile file(folder / "cascades.csv");
        file.write("first,last\n1,1\n");
    }
    EXPECT_TRUE(entries_of(folder).empty());
}

TEST(SynthOutputFile, AFolderThatCannotTakeTheFileIsNamed) {
    const TempDir dir;
    const fs::path& folder = dir.path();
    const fs::path out = folder / "missing" / "tweets.csv";
    try {
        OutputFile file(out);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("\"" + out.string()), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
    }
}
