// A certificate authority made for one test run with the openssl tool, and a server
// certificate it signed for the address 127.0.0.1 only (no host names).
#pragma once

#include <string>

#include "CTempDir.h"

class TestCa {
public:
    TestCa();
    bool Ok() const { return m_ok; }
    std::string CaFile() const { return m_dir / "ca.pem"; }
    std::string CertFile() const { return m_dir / "server.pem"; }
    std::string KeyFile() const { return m_dir / "server.key"; }

private:
    CTempDir m_dir{"u_http_ca"};
    bool m_ok = false;
};
