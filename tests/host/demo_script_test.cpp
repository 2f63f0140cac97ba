// scripts/demo called from another folder: the folders it is given are the caller's.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_test_support.h"

namespace {

TEST(DemoScriptTest, RelativeFoldersAreTheCallersFolders) {
    capbokeh_test::TempDir caller;
    // The script path is built from the source folder, while the child's working directory is
    // caller.path(). A script that resolved "pictures" against its own folder would leave nothing
    // under caller, and the exists check would fail.
    const std::string script = std::string(CAPBOKEH_SOURCE_DIR) + "/scripts/demo";
    // Both spellings of the option are run, as two arguments and as one joined by "=".
    for (const std::vector<std::string>& out :
         {std::vector<std::string>{"--out", "pictures"}, {"--out=pictures"}}) {
        std::vector<std::string> argv = {"/bin/bash", script};
        argv.insert(argv.end(), out.begin(), out.end());
        argv.insert(argv.end(), {"--quiet", "--plugin", FAKE_PLUGIN, "--size", "80x60"});
        capbokeh_test::ProgramResult r = capbokeh_test::RunProgram(
            argv,
            {{"CAPBOKEH_DEMO_PROGRAM", CAPBOKEH_PROGRAM},
             {"CAPBOKEH_DEMO_LAUNCHER", CAPBOKEH_PROGRAM_EMULATOR}},
            caller.path());
        ASSERT_EQ(r.status, 0) << out[0] << r.out << r.err;
        EXPECT_TRUE(std::filesystem::exists(caller / "pictures/portrait.jpg")) << out[0];
        EXPECT_NE(r.out.find("demo: the pictures are in " + caller / "pictures"), std::string::npos)
            << r.out;
        // Without this removal the second spelling could pass on the pictures the first one left.
        std::filesystem::remove_all(caller / "pictures");
    }
}

}  // namespace
