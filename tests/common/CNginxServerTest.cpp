/*
 * Checks the server helper from outside with a plain socket client. One test fetches files from a
 * running server and shows that the port is dead after destruction; the other shows that a missing
 * root is refused.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "CNginxServer.h"
#include "CTempDir.h"

namespace {

// HTTP/1.0 without keep-alive makes nginx close the connection after the reply, so reading to the
// end yields the whole response, headers included. A refused connection gives an empty string.
std::string Get(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    std::string resp;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) resp.append(buf, size_t(n));
    close(fd);
    return resp;
}

}  // namespace

TEST(NginxServer, ServesRootAndStops) {
    CTempDir root;
    std::ofstream(root / "hello.txt") << "hello nginx";
    int port = 0;
    {
        // The inner scope ends the server through its destructor; port outlives it for the last
        // check.
        CNginxServer server;
        ASSERT_TRUE(server.Start(root.Path())) << server.Error();
        port = server.Port();
        std::string resp = Get(port, "/hello.txt");
        EXPECT_NE(resp.find("200 OK"), std::string::npos) << resp;
        EXPECT_NE(resp.find("hello nginx"), std::string::npos);
        EXPECT_NE(Get(port, "/missing").find("404"), std::string::npos);
        EXPECT_NE(server.AccessLog().find("GET /hello.txt HTTP/1.0 200"), std::string::npos)
            << server.AccessLog();
    }
    EXPECT_EQ(Get(port, "/hello.txt"), "");
}

TEST(NginxServer, RefusesMissingRoot) {
    CNginxServer server;
    EXPECT_FALSE(server.Start("/nonexistent/u_root"));
    EXPECT_FALSE(server.IsRunning());
}
