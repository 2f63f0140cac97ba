/*
 * Exercises the host side that a plugin meets: the loader that finds a library's connect entry
 * point, the debug sink that gathers log lines, and the notice collector. Failures are checked by
 * return value and by the error text given to the caller. The debug sink and the notice list are
 * shared by the whole process, so their tests clear them before use.
 */
#include <gtest/gtest.h>

#include <camlog/camlog.h>
#include <voalgo2/PluginWraper.h>
#include <voalgo2/Provider.h>
#include <vodebug/VoDebug.h>

#include <string>

#include "sysroot.h"

namespace {

TEST(ProviderManagerTest, LoadsAPluginThroughItsConnect) {
    voalgo2::ProviderManager manager;
    std::string error;
    ASSERT_TRUE(manager.loadLibrary(CAPBOKEH_PLUGIN_PATH, &error)) << error;
    ASSERT_EQ(manager.providers().size(), 1u);
    // The cast is unchecked; the size assertion above guards the index.
    auto* provider = static_cast<voalgo2::PluginWraperProvider*>(manager.providers()[0]);
    EXPECT_EQ(provider->getName(), "com.talvex.plugin.capbokeh");
}

TEST(ProviderManagerTest, ExplainsWhatCouldNotBeLoaded) {
    voalgo2::ProviderManager manager;
    std::string error;
    EXPECT_FALSE(manager.loadLibrary("/nonexistent/plugin.so", &error));
    EXPECT_NE(error.find("cannot load /nonexistent/plugin.so"), std::string::npos) << error;
    // A null provider is refused, and neither failure leaves an entry in the list.
    EXPECT_FALSE(manager.add(nullptr));
    EXPECT_TRUE(manager.providers().empty());
}

TEST(ProviderManagerTest, RefusesALibraryWithoutItsOwnConnect) {
    // The log stand-in depends on the C library, whose socket connect() must
    // not be taken for a plugin entry point.
    voalgo2::ProviderManager manager;
    std::string error;
    EXPECT_FALSE(manager.loadLibrary(CAPBOKEH_LIBLOG_PATH, &error));
    EXPECT_NE(error.find("has no connect entry point"), std::string::npos) << error;
}

TEST(VoDebugInterfaceTest, CollectsLinesAndWritesThemToAFile) {
    capbokeh_test::TempSysroot folder;
    auto* debug = vodebug::VoDebugInterface::getInstance();
    debug->clear();
    const std::string path = folder.root() + "/offline.log";
    ASSERT_TRUE(debug->setOfflineFile(path));
    const char line[] = "12-22 10:00:00:000001  1  2 E [DRIFT][T]x\n";
    // The length leaves out the terminating zero, which would otherwise count as part of the line.
    debug->addLogInterface(line, sizeof(line) - 1);
    debug->setFailedKeyInfoInterface(line, sizeof(line) - 1);
    ASSERT_TRUE(debug->setOfflineFile(""));
    EXPECT_EQ(debug->offlineLines(), std::vector<std::string>{line});
    EXPECT_EQ(debug->failedKeyInfo(), std::vector<std::string>{line});
    // The file holds the line once: the failed key info is kept in memory and not written here.
    EXPECT_EQ(folder.read("/offline.log"), line);
    debug->clear();
    EXPECT_TRUE(debug->offlineLines().empty());
}

TEST(CamlogTest, CollectsNotices) {
    camlog::clear_messages();
    char notice[] = "VoAlgoEngine:[Plugin] a.cpp:3 fail";
    EXPECT_EQ(camlog::send_message_to_mqs(notice, 0), 0);
    EXPECT_EQ(camlog::send_message_to_mqs(nullptr, 0), -1);
    // The refused null message adds nothing to the list.
    EXPECT_EQ(camlog::sent_messages(), std::vector<std::string>{notice});
}

}  // namespace
