/*
 * Builds a throwaway certificate authority and a server certificate by running three openssl
 * commands in the object's temporary folder. Ok() turns true only when all three succeeded.
 */
#include "TestCa.h"

#include <cstdlib>
#include <fstream>

TestCa::TestCa() {
    const std::string d = m_dir.Path();
    {
        std::ofstream ext(d + "/server.ext");
        ext << "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1\n";
    }
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + key + " -keyout '" + d + "/ca.key' -out '" + d +
            "/ca.pem' -days 2 -subj '/CN=Updater Test CA'"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl req" + key + " -keyout '" + d + "/server.key' -out '" + d +
            "/server.csr' -subj '/CN=127.0.0.1'",
        "openssl x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -out '" + d + "/server.pem' -days 2 -extfile '" + d +
            "/server.ext'",
    };
    // The order matters: the last command signs the second one's request with the key and
    // certificate made by the first. The first non-zero exit ends the constructor with m_ok still
    // false.
    for (const std::string& c : commands)
        if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return;
    m_ok = true;
}
