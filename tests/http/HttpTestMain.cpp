#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
    // Requests go to 127.0.0.1 directly, whatever the environment says; the CA store is the
    // system's unless a test names one.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "SSL_CERT_FILE"})
#ifdef _WIN32
        _putenv_s(name, "");  // an empty value removes the variable
#else
        unsetenv(name);
    std::signal(SIGPIPE, SIG_IGN);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
