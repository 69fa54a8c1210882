/*
 * Runs one shell script in the temporary folder that makes the CA first, then a server key and
 * request, and signs the request with the CA.
 */
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace ql::test {

LoopbackCertificates::LoopbackCertificates() {
    // set -e ends the script at the first failing command. The subjectAltName goes in through
    // ext.cnf, so clients can match the address 127.0.0.1.
    const std::string script =
        "set -e; cd '" + dir_.path().string() + "';"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=ql-loopback-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        "2>/dev/null;"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null";
    const auto r = run_child({"/bin/sh", "-c", script});
    // A failure is recorded but the constructor still returns.
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace ql::test
