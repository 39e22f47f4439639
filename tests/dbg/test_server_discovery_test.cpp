// The test server program answers discovery on the standard port only when asked to.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/private_network.h"
#include "vokra_core/net/server_discovery.h"

namespace {

// In a network of its own, so that nothing else may answer on 7330: starts the program with the
// given first argument, then prints what discovery finds within a few seconds.
std::string DiscoverProgram(const char* firstArgument) {
    const vokra::test::ChildResult child = vokra::test::RunInPrivateNetwork([&] {
        const pid_t program = fork();
        if (program == 0) {
            if (firstArgument[0] != '\0') {
                execl(VOKRA_TEST_SERVER, VOKRA_TEST_SERVER, firstArgument, "scenes", "7333", "10", nullptr);
            } else {
                execl(VOKRA_TEST_SERVER, VOKRA_TEST_SERVER, "scenes", "7333", "10", nullptr);
            }
            _exit(127);
        }
        vokra::DynamicArray<vokra::net::ServerInfo> servers;
        vokra::net::ServerDiscovery discovery(7330);
        for (int attempt = 0; attempt < 10 && servers.empty(); ++attempt) {
            discovery.Refresh();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            discovery.GetServers(servers);
        }
        kill(program, SIGTERM);
        waitpid(program, nullptr, 0);
        std::string found;
        for (const vokra::net::ServerInfo& server : servers) {
            found += std::string(server.address.c_str()) + ":" + std::to_string(server.port) + " " + server.label.c_str() + ";";
        }
        std::fprintf(stderr, "found=%s\n", found.c_str());
    });
    const size_t at = child.err.find("found=");
    return at == std::string::npos ? "no result: " + child.out + child.err : child.err.substr(at + 6, child.err.find('\n', at) - at - 6);
}

TEST(TestServerDiscovery, AnswersOnTheStandardPortOnlyWithTheOption) {
    EXPECT_EQ(DiscoverProgram("--discovery"), "127.0.0.1:7333 vokra test server;");
    EXPECT_EQ(DiscoverProgram(""), "");
}

}  // namespace
